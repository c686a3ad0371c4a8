#include "simulated_adapter.h"

#include "lb_sim_mark.h"

// The one place where finding the mark differs between the platforms: on
// Windows the program loads hidapi.dll by name (the Windows tests put the
// stand-in in its place) and the mark is looked for in that module; on
// Linux the stand-in is preloaded, and the mark is looked for among the
// program's global symbols.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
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

} // namespace

bool SimulatedAdapterLoaded() {
    const Mark mark = FindMark<Mark>(lb::kSimMarkFunction);
    return mark != nullptr && mark() == lb::kSimMarkValue;
}

std::string SimulatedBus() {
    char bus[lb::kSimBusMax] = {};
    const Bus find = FindMark<Bus>(lb::kSimBusFunction);
    if (find == nullptr || find(bus, sizeof bus) <= 0) {
        return {};
    }
    return bus;
}
