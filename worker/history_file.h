// What the history needs of the file system, and the one place where Linux
// and Windows differ (paths themselves are std::filesystem's, in the store): history_file_posix.cpp
// or history_file_windows.cpp, chosen by worker/CMakeLists.txt. Paths are UTF-8. Internal to the
// history.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lumo::history::file {

struct Handle;
void Close(Handle* handle);
struct Closer {
    void operator()(Handle* handle) const { Close(handle); }
};
using File = std::unique_ptr<Handle, Closer>;

// What is at a path: a folder, something else, nothing, or not known (no
// permission to look, say).
enum class Found { Folder, Other, Nothing, Unknown };
Found WhatIsAt(const std::string& path);
// Creates one folder, private to the user; true when it exists afterwards
// (made now, or by another process meanwhile).
bool MakePrivateFolder(const std::string& folder);

// Opens a regular file for appending, creating it private to the user.
// Null for anything else: no permission, a folder, a device, a pipe (which
// it never waits for).
File OpenForAppend(const std::string& path);
// An exclusive lock on the file among the history's writers, waited for a
// short bounded time; false when another writer holds it that long.
bool LockBriefly(Handle& file);
// Whether `path` still names the open file (another writer may have moved
// it away meanwhile).
bool IsStillAt(Handle& file, const std::string& path);
bool SizeOf(Handle& file, std::uint64_t& size);
bool LastByte(Handle& file, std::uint64_t size, char& byte);
// One write of all the bytes at the end, then flushed to the disk; false
// when any part failed. A limit on the file size fails the write and never
// stops the process.
bool WriteOnceAndSync(Handle& file, const std::string& bytes);

// Renames `from` to `to`, replacing `to`.
bool MoveReplacing(const std::string& from, const std::string& to);
// Makes a new or renamed entry of the folder last through a power cut, where
// the platform needs that asked for.
void SyncFolder(const std::string& folder);

enum class ReadStatus { Read, Missing, Unreadable };
ReadStatus ReadWhole(const std::string& path, std::string& bytes);

} // namespace lumo::history::file
