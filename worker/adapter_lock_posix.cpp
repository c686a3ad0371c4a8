// The adapter lock on Linux (and any POSIX system): flock(2) on
// /run/lock/lumo-update-PLACE.lock, mode 0666 so that any user's run can
// take it; a per-user folder where /run/lock is not writable. The kernel
// drops a flock with its holder's last descriptor, so a killed run never
// leaves the adapter locked. The holder writes its program and pid into the
// file for the others to tell.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "adapter_lock.h"

namespace lumo {

struct AdapterLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) {
            // No holder's name may outlive the hold.
            [[maybe_unused]] const int emptied = ftruncate(fd, 0);
            close(fd);
        }
    }
};

namespace {

constexpr char kSharedLockFolder[] = "/run/lock";
constexpr mode_t kEveryUser = 0666;
constexpr size_t kHolderMax = 256;

// Where a user who cannot write /run/lock keeps the locks: only that
// user's own runs honour them there.
std::string PerUserFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return runtime;
    }
    return "/tmp";
}

int OpenLockFile(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kEveryUser);
    if (fd >= 0) {
        // The umask must not keep another user out.
        fchmod(fd, kEveryUser);
    }
    return fd;
}

LockHolder ReadHolder(int fd) {
    char text[kHolderMax] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    LockHolder holder;
    if (n <= 0) {
        return holder;
    }
    const char* space = std::strrchr(text, ' ');
    if (space == nullptr) {
        return holder;
    }
    holder.program.assign(text, static_cast<size_t>(space - text));
    holder.pid = std::strtol(space + 1, nullptr, 10);
    return holder;
}

void WriteHolder(int fd, const std::string& program) {
    const std::string text = program + " " + std::to_string(ThisProcess()) + "\n";
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    }
}

} // namespace

long ThisProcess() {
    return static_cast<long>(getpid());
}

std::shared_ptr<AdapterLock::Handle>
TakePlatformLock(const std::string& name, const std::string& program, LockHolder& other) {
    int fd = OpenLockFile(kSharedLockFolder, name);
    if (fd < 0) {
        fd = OpenLockFile(PerUserFolder(), name);
    }
    auto handle = std::make_shared<AdapterLock::Handle>();
    if (fd < 0) {
        // Nowhere to keep a lock: the run goes on as runs did before locks.
        return handle;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        other = ReadHolder(fd);
        close(fd);
        return nullptr;
    }
    WriteHolder(fd, program);
    handle->fd = fd;
    return handle;
}

} // namespace lumo
