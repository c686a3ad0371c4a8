// The adapter lock on Windows: a named mutex, Global\lumo-update-PLACE,
// seen by every session and user (Local\ where Global\ cannot be made). A
// mutex whose holder died is handed on as abandoned, which counts as taken.
// Beside it a named file mapping, Global\lumo-update-PLACE-holder, keeps the
// holder's program and pid for the others to tell. A mutex belongs to the
// thread that took it: the lock is released on the thread that made it.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "adapter_lock.h"

namespace lumo {

struct AdapterLock::Handle {
    HANDLE mutex = nullptr;
    HANDLE holder = nullptr;
    ~Handle();
};

namespace {

constexpr DWORD kHolderMax = 256;

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

HANDLE CreateNamedMutex(const std::string& name) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide("Global\\" + name).c_str());
    if (mutex == nullptr) {
        mutex = CreateMutexW(nullptr, FALSE, Wide("Local\\" + name).c_str());
    }
    return mutex;
}

HANDLE HolderMapping(const std::string& name) {
    const std::string holder = name + "-holder";
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kHolderMax, Wide("Global\\" + holder).c_str());
    if (mapping == nullptr) {
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHolderMax,
                                     Wide("Local\\" + holder).c_str());
    }
    return mapping;
}

void WriteHolder(HANDLE mapping, const std::string& text) {
    if (mapping == nullptr) {
        return;
    }
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kHolderMax)) {
        std::memset(view, 0, kHolderMax);
        std::memcpy(view, text.data(), text.size() < kHolderMax ? text.size() : kHolderMax - 1);
        UnmapViewOfFile(view);
    }
}

LockHolder ReadHolder(HANDLE mapping) {
    LockHolder holder;
    if (mapping == nullptr) {
        return holder;
    }
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kHolderMax)) {
        char text[kHolderMax] = {};
        std::memcpy(text, view, kHolderMax - 1);
        UnmapViewOfFile(view);
        if (const char* space = std::strrchr(text, ' ')) {
            holder.program.assign(text, static_cast<size_t>(space - text));
            holder.pid = std::strtol(space + 1, nullptr, 10);
        }
    }
    return holder;
}

} // namespace

long ThisProcess() {
    return static_cast<long>(GetCurrentProcessId());
}

std::shared_ptr<AdapterLock::Handle>
TakePlatformLock(const std::string& name, const std::string& program, LockHolder& other) {
    auto handle = std::make_shared<AdapterLock::Handle>();
    HANDLE mutex = CreateNamedMutex(name);
    if (mutex == nullptr) {
        // Nowhere to keep a lock: the run goes on as runs did before locks.
        return handle;
    }
    HANDLE mapping = HolderMapping(name);
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        other = ReadHolder(mapping);
        if (mapping != nullptr) {
            CloseHandle(mapping);
        }
        CloseHandle(mutex);
        return nullptr;
    }
    WriteHolder(mapping, program + " " + std::to_string(ThisProcess()));
    handle->mutex = mutex;
    handle->holder = mapping;
    return handle;
}

AdapterLock::Handle::~Handle() {
    if (holder != nullptr) {
        WriteHolder(holder, "");
        CloseHandle(holder);
    }
    if (mutex != nullptr) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

} // namespace lumo
