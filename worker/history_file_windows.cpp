// The history's file system on Windows: wide-character Win32 calls, so that a
// user folder named in any language works.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "history_file.h"
#include "history_store.h"

namespace lumo::history {

namespace {

// Waits for another writer's lock: a few appends' time, then gives up.
constexpr int kLockTries = 50;
// Fifty tries of 10 ms make about 500 ms, the same bound as on Linux.
constexpr DWORD kLockPauseMs = 10;

// Converts in two calls: the first only measures, the second fills. Invalid UTF-8 gives an empty
// string instead of a path with replaced characters, which could name another file.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                            static_cast<int>(utf8.size()), wide.data(), size);
    }
    return wide;
}

// The reverse of Wide, also measured first. The length is passed explicitly, so no terminating NUL
// is counted or stored.
std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                            size, nullptr, nullptr);
    }
    return utf8;
}

// Sharing deletion lets another process rename or replace the file while it is open here. Without
// it, one open reader would make MoveReplacing fail.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file's identity: volume and index.
bool IdentityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    // The same call fills in the attributes, which OpenForAppend uses to turn folders away.
    return GetFileInformationByHandle(handle, &info) != 0;
}

} // namespace

Platform ThisPlatform() {
    return Platform::Windows;
}

std::string DefaultPath() {
    // The wide form keeps characters that the process's ANSI code page cannot express.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0') {
        return {};
    }
    return Utf8(std::wstring(local) + L"\\Lumo Update\\history.jsonl");
}

namespace file {

struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Nothing unlocks explicitly: the system releases the lock of LockBriefly once the handle is
// closed.
void Close(Handle* handle) {
    if (handle != nullptr) {
        CloseHandle(handle->handle);
        delete handle;
    }
}

Found WhatIsAt(const std::string& path) {
    // Any failure to look is taken as nothing there: creating the folder
    // then says whether it can be.
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Found::Nothing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::Folder : Found::Other;
}

bool MakePrivateFolder(const std::string& folder) {
    // The folder inherits the user's private access list of %LOCALAPPDATA%.
    return CreateDirectoryW(Wide(folder).c_str(), nullptr) != 0 ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

File OpenForAppend(const std::string& path) {
    // Append-only access: every write lands at the end, as O_APPEND does.
    const HANDLE handle =
        CreateFileW(Wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A folder usually ends up here already, because opening one needs a flag that is not passed
    // above.
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Device names can be opened like files, so the type is asked of the handle. IdentityOf must
    // come before the attribute test, which reads what it filled in.
    if (GetFileType(handle) != FILE_TYPE_DISK || !IdentityOf(handle, info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return File(new Handle{handle});
}

bool LockBriefly(Handle& file) {
    // A byte far beyond any data: the lock orders the writers and never
    // stands in the way of a write or a read.
    for (int tries = 0; tries < kLockTries; ++tries) {
        // The two halves below form the offset 0x7FFFFFFFFFFFFFFF, the largest a signed 64-bit
        // position can hold. Locking beyond the end of a file is allowed and does not make it
        // grow.
        OVERLAPPED where{};
        where.Offset = 0xFFFFFFFFu;
        where.OffsetHigh = 0x7FFFFFFFu;
        if (LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &where) != 0) {
            return true;
        }
        // Only a lock held elsewhere is worth waiting for; any other error ends the attempt at
        // once.
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            return false;
        }
        Sleep(kLockPauseMs);
    }
    return false;
}

bool IsStillAt(Handle& file, const std::string& path) {
    // Zero access asks for metadata only, so no read or write permission is needed. The backup
    // flag lets a folder be opened too; it then simply compares as a different file.
    const HANDLE named = CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION open_file{};
    BY_HANDLE_FILE_INFORMATION at_path{};
    // Both handles stay open during the comparison, since a file index is only dependable while
    // its file is open. The index is unique within one volume, hence the serial number as well.
    const bool same = IdentityOf(file.handle, open_file) && IdentityOf(named, at_path) &&
                      open_file.dwVolumeSerialNumber == at_path.dwVolumeSerialNumber &&
                      open_file.nFileIndexHigh == at_path.nFileIndexHigh &&
                      open_file.nFileIndexLow == at_path.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool SizeOf(Handle& file, std::uint64_t& size) {
    LARGE_INTEGER value{};
    if (GetFileSizeEx(file.handle, &value) == 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool LastByte(Handle& file, std::uint64_t size, char& byte) {
    // Gives the read its own position, split into 32-bit halves: a size of 0x100000001 reads at
    // 0x100000000, high 1 and low 0. The size must be at least 1. Later appends are unaffected, as
    // they go to the end regardless of the file position.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>((size - 1) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
    DWORD got = 0;
    return ReadFile(file.handle, &byte, 1, &got, &where) != 0 && got == 1;
}

bool WriteOnceAndSync(Handle& file, const std::string& bytes) {
    DWORD written = 0;
    // Evaluated in order: the flush runs only after a complete write, and a partial one returns
    // false without a second attempt.
    return WriteFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) != 0 &&
           written == bytes.size() && FlushFileBuffers(file.handle) != 0;
}

bool MoveReplacing(const std::string& from, const std::string& to) {
    // Replacing is needed from the second rotation on, when the older file already exists.
    // Write-through holds the return until the move has reached the disk.
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// NTFS journals its folders' entries itself.
void SyncFolder(const std::string& /*folder*/) {}

ReadStatus ReadWhole(const std::string& path, std::string& bytes) {
    const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Taken at once, before another call can overwrite the thread's last error.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? ReadStatus::Missing
                   : ReadStatus::Unreadable;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return ReadStatus::Unreadable;
    }
    bytes.clear();
    // Read in pieces until the end, so the size need not be known and a file growing meanwhile
    // does no harm. After a failed read, bytes may hold the part read so far; only the Read status
    // makes it usable.
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) == 0) {
            CloseHandle(handle);
            return ReadStatus::Unreadable;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    CloseHandle(handle);
    return ReadStatus::Read;
}

} // namespace file

} // namespace lumo::history
