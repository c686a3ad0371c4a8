// The history of every run: one JSON line per search and per update, kept in
// the user's state folder, so that a bench or a support desk can tell what
// was done to which adapter. Plain C++: the command line links it without a
// GUI toolkit.
//
// Only adapter data is kept, with the tool's version and the platform;
// nothing about the user or the computer. Every text here is an id or a
// value, never a sentence: the front ends say it in the user's language.
//
// A line is "<object without its closing brace>,\"crc\":\"xxxxxxxx\"}\n":
// the check is the CRC-32 (zlib's) of everything before ",\"crc\"". A line
// without its newline, or whose check does not match, is skipped and named
// when read: a crash, a kill or a power cut never leaves a line a reader
// takes for a true one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

enum class Program { Window, CommandLine };         // "lumo-update", "lumo-update-cli"
enum class Platform { Linux, Windows };             // "linux", "windows"
enum class Kind { Search, Update };                 // "search", "update"
enum class Decision { Nothing, Application, Full }; // what an update would write
// "finished", "failed", "interrupted", "refused" (update or search),
// "found", "not-found" (search).
enum class Outcome { Finished, Failed, Interrupted, Refused, Found, NotFound };

// The platform this build runs on.
Platform ThisPlatform();

// The ids of steps, reasons and search statuses that the tool writes. The
// fields are open (a newer tool may write others): readers show an id they
// do not know as it is.
namespace step {
inline constexpr char kConnect[] = "connect"; // opening the adapter, before any write
inline constexpr char kBootloaderImage[] = "bootloader-image";
inline constexpr char kPreRebootRecord[] = "pre-reboot-record";
inline constexpr char kRestart[] = "restart";
inline constexpr char kPostRebootRecord[] = "post-reboot-record";
inline constexpr char kApplicationImage[] = "application-image";
inline constexpr char kApplicationRecord[] = "application-record";
} // namespace step

namespace reason {
// Why an update failed.
inline constexpr char kNoAdapter[] = "no-adapter"; // none found, or it cannot be opened
inline constexpr char kImageNotAccepted[] = "image-not-accepted"; // transfer or checksum
inline constexpr char kRecordNotWritten[] = "record-not-written";
inline constexpr char kAdapterDidNotReturn[] = "adapter-did-not-return"; // after its restart
// Opened, but its configuration or record could not be read.
inline constexpr char kAdapterUnreadable[] = "adapter-unreadable";
inline constexpr char kNothingToWrite[] = "nothing-to-write"; // an update with no image to write
// Why an update or a search was refused.
inline constexpr char kSeveralAdapters[] = "several-adapters";
inline constexpr char kSerialShared[] = "serial-shared";
inline constexpr char kSerialNotFound[] = "serial-not-found";
inline constexpr char kPortShared[] = "port-shared"; // two adapters listed at the port asked for
inline constexpr char kPortNotFound[] = "port-not-found";  // no adapter at the port asked for
inline constexpr char kOlderFirmware[] = "older-firmware"; // a downgrade not allowed
inline constexpr char kPlaceholderFirmware[] = "placeholder-firmware";
inline constexpr char kOldToolsNeeded[] = "old-tools-needed";
inline constexpr char kNotConfirmed[] = "not-confirmed";  // No, or no --yes without a terminal
inline constexpr char kAdapterInUse[] = "adapter-in-use"; // another run held its lock
} // namespace reason

namespace status {
inline constexpr char kBlank[] = "blank";
inline constexpr char kUseOldTools[] = "use-old-tools";
inline constexpr char kUnfinished[] = "unfinished";
inline constexpr char kNewestUpdateAgain[] = "newest-update-again";
inline constexpr char kNewestNothingToDo[] = "newest-nothing-to-do";
inline constexpr char kAdapterNewer[] = "adapter-newer";
inline constexpr char kPlaceholderFirmware[] = "placeholder-firmware";
} // namespace status

// An adapter's versions, as the window and the command line show them.
struct Versions {
    std::string bootloader;  // "0x0201"
    std::string application; // "2.3"
    std::string bundle;      // "2.3.0"
    bool operator==(const Versions& other) const;
};
std::string BootloaderText(std::uint16_t boot_version);
std::string ApplicationText(std::uint16_t app_ver);
std::string BundleText(std::uint32_t bundle_ver);

// One run. Strings are bytes: the serial may hold any byte value, and the
// JSON shows each byte outside printable ASCII as \u00XX, the character
// the window shows for it (ISO 8859-1).
struct Entry {
    std::string time;         // UTC, "2026-12-16T23:59:01Z"
    std::string tool_version; // "2.4.0"
    Program program = Program::Window;
    Platform platform = Platform::Linux;
    Kind kind = Kind::Search;
    // The adapter; empty path and serial when none was found.
    std::string path;   // USB (HID) path
    std::string serial; // the record's serial, up to its first NUL
    std::optional<Versions> before;
    std::optional<Versions> after; // an update's, read back when it ended
    // What the search decided, and its status id (status::).
    Decision decision = Decision::Nothing;
    std::string status;
    std::vector<std::string> images; // written, in order: "blfw_AesImage", "fw_AesImage"
    Outcome outcome = Outcome::Found;
    std::string step;               // failed or interrupted: where (step::)
    std::string reason;             // failed or refused: why (reason::)
    std::uint64_t milliseconds = 0; // how long it took
    bool operator==(const Entry& other) const;
};

// A new entry: now, this tool's version and this platform.
Entry Begin(Program program, Kind kind);
// UTC in ISO 8601 from seconds since 1970: "2026-12-16T23:59:01Z".
std::string UtcTime(std::int64_t unix_seconds);

// One line, without its newline, with its check.
std::string ToJsonLine(const Entry& entry);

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

// For the `history` command.
// --json: {"entries":[{...},...],"skipped":[{"file":..,"line":..,"why":..,"detail":..},...]},
// each entry as in the file, without its check. No newline at the end.
std::string ToJson(const ReadResult& result);
// The text form, one line per entry: values ready to print, and ids
// (kind, outcome, step, reason, status) for the front end to put into words.
struct Summary {
    std::string time;
    Program program = Program::Window;
    Kind kind = Kind::Search;
    std::string serial; // printable: bytes outside printable ASCII and '\' as \xNN
    std::string before; // bundle, or empty
    std::string after;  // bundle, or empty
    Outcome outcome = Outcome::Found;
    std::string step;
    std::string reason;
    std::string status;
    std::string seconds; // "41.3"
};
Summary Summarize(const Entry& entry);
std::string PrintableSerial(const std::string& serial);
// The last `count` entries as lines (for a support report), oldest first.
std::vector<std::string> LastLines(const ReadResult& result, std::size_t count);

// The stable ids of the enums, as in the file.
const char* Id(Program program);
const char* Id(Platform platform);
const char* Id(Kind kind);
const char* Id(Decision decision);
const char* Id(Outcome outcome);

} // namespace lumo::history
