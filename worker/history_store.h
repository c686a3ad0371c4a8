// The history's file: lines appended under a lock, moved aside when full,
// read back with every torn or damaged line skipped and named. A crash, a
// kill or a power cut never leaves a line a reader takes for a true one.
// Plain C++: the command line links it without a GUI toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history_line.h"

namespace lumo::history {

// history.jsonl moves to history.1.jsonl before an append would take it
// past this size; so the history never holds much more than twice this.
inline constexpr std::uint64_t kMaxFileBytes = 1024 * 1024;

// $XDG_STATE_HOME/lumo-update/history.jsonl (an unset, empty or relative
// XDG_STATE_HOME means ~/.local/state) on Linux, %LOCALAPPDATA%\Lumo
// Update\history.jsonl on Windows. Empty when no home folder is known.
std::string DefaultPath();
// The file the history moves to when it is full: history.1.jsonl beside it.
std::string RotatedPath(const std::string& path);

// Appends one line, making the folders it needs (private to the user), and
// flushes it to the disk. False: the line was not kept (no home, read-only
// or full disk, a file where a folder should be, ...): say so once. Never
// throws, never stops the process (not even by SIGXFSZ), waits at most about
// half a second for another writer's lock. Any thread; the front end calls
// it when a search or an update has ended.
bool Append(const std::string& path, const Entry& entry);

// A line that was not read, and why.
struct Skipped {
    std::string file;     // "history.jsonl" or "history.1.jsonl"
    std::size_t line = 0; // from 1; 0 for the whole file
    // "torn" (the last line, without its newline), "no-check",
    // "check-mismatch", "not-an-entry" (detail says what), "empty",
    // "unreadable" (line 0).
    std::string why;
    std::string detail;
    bool operator==(const Skipped& other) const;
};
struct ReadResult {
    std::vector<Entry> entries; // oldest first
    std::vector<Skipped> skipped;
};
// history.1.jsonl first, then history.jsonl. A missing file is an empty one.
ReadResult Read(const std::string& path);

// The last `count` entries as lines (for a support report), oldest first.
std::vector<std::string> LastLines(const ReadResult& result, std::size_t count);

} // namespace lumo::history
