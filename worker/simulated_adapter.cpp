#include "simulated_adapter.h"

#include "lb_sim_mark.h"

// The one place where finding the marks differs between the platforms: on
// Windows the program loads hidapi.dll by name (the Windows tests put the
// stand-in in its place) and the mark is looked for in that module; on
// Linux the stand-in is preloaded, and the mark is looked for among the
// program's global symbols. The emulated bus exists on Linux only: its mark
// is a file at the root of sysfs, which only a umockdev testbed can have.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <fstream>
#include <string>
#endif

namespace {

using Mark = int (*)();
using Bus = int (*)(char*, size_t);

// Through void (*)(), the one cast between function types that is never
// warned about.
template <typename Function> Function FindMark(const char* name) {
#ifdef _WIN32
    const HMODULE hidapi = GetModuleHandleW(L"hidapi.dll");
    if (hidapi == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(hidapi, name)));
#else
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
#endif
}

// Read through umockdev's redirection of sysfs when the program runs in a
// testbed; on a real system the kernel's sysfs has no such file.
bool OnEmulatedBus() {
#ifdef _WIN32
    return false;
#else
    std::ifstream mark(std::string("/sys/") + lb::kEmulatedBusMarkName);
    std::string text;
    return std::getline(mark, text) && text == lb::kEmulatedBusMarkText;
#endif
}

} // namespace

bool SimulatedAdapterLoaded() {
    const Mark mark = FindMark<Mark>(lb::kSimMarkFunction);
    return (mark != nullptr && mark() == lb::kSimMarkValue) || OnEmulatedBus();
}

std::string SimulatedBus() {
    char bus[lb::kSimBusMax] = {};
    const Bus find = FindMark<Bus>(lb::kSimBusFunction);
    if (find == nullptr || find(bus, sizeof bus) <= 0) {
        return {};
    }
    return bus;
}
