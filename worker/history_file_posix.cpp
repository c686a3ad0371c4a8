// The history's file system on Linux (and any POSIX system).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "history_file.h"
#include "history_store.h"

namespace lumo::history {

namespace {

// Waits for another writer's lock: a few appends' time, then gives up.
constexpr int kLockTries = 50;
// Ten million nanoseconds are 10 ms, so 50 tries pause for 500 ms at most: the half second that
// Append promises.
constexpr long kLockPauseNs = 10 * 1000 * 1000;

// Unset and empty variables both come back as an empty string, so callers need only one test.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// HOME wins, and the user database is asked only when HOME is unset or empty. An empty result
// means that no home folder is known.
std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (!home.empty()) {
        return home;
    }
    // The strings of the found entry live in this buffer, so pw_dir has to be copied into home
    // before the function returns.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        home = found->pw_dir;
    }
    return home;
}

} // namespace

Platform ThisPlatform() {
    return Platform::Linux;
}

std::string DefaultPath() {
    // A relative XDG_STATE_HOME is invalid and ignored, as the XDG base
    // directory rules ask.
    std::string state = Environment("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {
        const std::string home = HomeFolder();
        if (home.empty()) {
            return {};
        }
        state = home + "/.local/state";
    }
    return state + "/lumo-update/history.jsonl";
}

namespace file {

struct Handle {
    int fd = -1;
};

// Closing the descriptor also gives up the lock taken by LockBriefly, which is why there is no
// unlock function.
void Close(Handle* handle) {
    if (handle != nullptr) {
        close(handle->fd);
        delete handle;
    }
}

Found WhatIsAt(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? Found::Folder : Found::Other;
    }
    return errno == ENOENT ? Found::Nothing : Found::Unknown;
}

bool MakePrivateFolder(const std::string& folder) {
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

File OpenForAppend(const std::string& path) {
    // Never open a device or a pipe: opening some has effects, and a pipe
    // would wait for a reader.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    // Reading is needed by LastByte, and O_APPEND puts each write at the current end even when
    // another process has grown the file. The mode 0600 applies only to a file created here; an
    // existing one keeps its own.
    const int fd =
        open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        return nullptr;
    }
    // The path may have come to name something else since the stat above, so the type is checked
    // again on the descriptor itself.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    return File(new Handle{fd});
}

// The lock belongs to this opening of the file, so two threads that each open it exclude one
// another just as two processes do. It is advisory: it orders only writers that ask for it.
bool LockBriefly(Handle& file) {
    const timespec pause{0, kLockPauseNs};
    for (int tries = 0; tries < kLockTries; ++tries) {
        if (flock(file.fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Device and inode identify a file whatever its name. After another writer's rename the descriptor
// still leads to the moved file, and a line written through it would land there.
bool IsStillAt(Handle& file, const std::string& path) {
    struct stat open_file {};
    struct stat named {};
    return fstat(file.fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool SizeOf(Handle& file, std::uint64_t& size) {
    struct stat info {};
    if (fstat(file.fd, &info) != 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// The size must be at least 1, as the last byte sits at size - 1.
bool LastByte(Handle& file, std::uint64_t size, char& byte) {
    return pread(file.fd, &byte, 1, static_cast<off_t>(size - 1)) == 1;
}

bool WriteOnceAndSync(Handle& file, const std::string& bytes) {
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process
    // unless it is handled: held back in this thread while it writes and
    // taken if it came, the write just fails.
    sigset_t xfsz;
    sigset_t before;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz, &before);
    ssize_t written;
    // Only a call interrupted before it wrote anything is repeated. A short write is not
    // continued; it makes the function return false.
    do {
        written = write(file.fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    sigset_t pending;
    // The signal must be taken while still blocked, or restoring the mask would deliver it. The
    // zero timeout keeps this from waiting.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
        const timespec now{0, 0};
        sigtimedwait(&xfsz, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written == static_cast<ssize_t>(bytes.size()) && fsync(file.fd) == 0;
}

bool MoveReplacing(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

// Syncing a file does not cover its name in the folder, which is what this adds. Failures are
// ignored, and an empty folder means the current one, matching FolderOf.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

ReadStatus ReadWhole(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that a file stands where a folder of the path should be, so nothing can
        // exist at the path and it counts as missing.
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return ReadStatus::Unreadable;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            close(fd);
            return ReadStatus::Unreadable;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return ReadStatus::Read;
}

} // namespace file

} // namespace lumo::history
