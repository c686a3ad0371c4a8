// The lock every run of either program holds while it talks to an adapter,
// so that two programs never talk to one adapter at once: across processes
// and users, and never an obstacle once its holder has died. One platform
// file each: adapter_lock_posix.cpp (flock(2) on a file under /run/lock),
// adapter_lock_windows.cpp (a named mutex in the Global\ namespace).
#pragma once

#include <memory>
#include <string>

namespace lumo {

// Who holds an adapter's lock: its program's name and process id (0 and an
// empty name when the holder could not be read).
struct LockHolder {
    std::string program;
    long pid = 0;
};

class AdapterLock {
  public:
    // Tries once, without waiting, to take the lock of the adapter at
    // `place` (its USB port, or its path where the port is not known) for
    // `program`. held() tells whether it was taken; holder() who has it if not.
    // Within one program a place already held is shared, not refused: the
    // search and the update that follows it are one run.
    AdapterLock(const std::string& place, const std::string& program);
    ~AdapterLock();
    AdapterLock(const AdapterLock&) = delete;
    AdapterLock& operator=(const AdapterLock&) = delete;

    bool held() const { return handle != nullptr; }
    const LockHolder& holder() const { return other; }

    // The platform's hold of one place; let go when its last AdapterLock
    // in this process is gone.
    struct Handle;

  private:
    std::shared_ptr<Handle> handle;
    LockHolder other;
};

// The platform's half: takes the lock named `name` for `program`, or says
// who holds it (null then).
std::shared_ptr<AdapterLock::Handle>
TakePlatformLock(const std::string& name, const std::string& program, LockHolder& other);

// The place an adapter's lock is named by: its port, which stays across its
// restart, or its path where the port is not known. A simulated adapter's
// place is on its simulator's bus: the one the stand-in names (programs
// sharing its state file share it), else one of this process's own, such
// as the emulated kernel nodes of one test.
std::string LockPlaceOf(const std::string& port, const std::string& path);

// This process's id, as the lock's holder names it.
long ThisProcess();

// The lock's name for a place: the characters a file or object name may
// hold, every other byte as "_XX" (so "1-2.3" stays, "sim:adapter:0:0" and
// "/dev/hidraw3" are changed, and two places never share a name).
std::string LockNameOf(const std::string& place);

} // namespace lumo
