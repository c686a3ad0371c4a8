#include "adapter_lock.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "simulated_adapter.h"

namespace lumo {

namespace {

// The places this process holds, shared by its jobs.
struct HeldHere {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<AdapterLock::Handle>> places;
};

HeldHere& held_here() {
    static HeldHere held;
    return held;
}

} // namespace

AdapterLock::AdapterLock(const std::string& place, const std::string& program) {
    const std::string name = LockNameOf(place);
    HeldHere& here = held_here();
    const std::lock_guard<std::mutex> hold(here.mutex);
    if (std::shared_ptr<Handle> shared = here.places[name].lock()) {
        handle = std::move(shared);
        return;
    }
    handle = TakePlatformLock(name, program, other);
    if (handle != nullptr) {
        here.places[name] = handle;
    }
}

AdapterLock::~AdapterLock() {
    const std::lock_guard<std::mutex> hold(held_here().mutex);
    handle.reset();
}

std::string LockPlaceOf(const std::string& port, const std::string& path) {
    const std::string place = port.empty() ? path : port;
    // Simulated adapters are on a bus of the simulator's: the same place on
    // another simulated bus is another adapter.
    if (SimulatedAdapterLoaded()) {
        const std::string bus = SimulatedBus();
        return "sim-" + (bus.empty() ? "process-" + std::to_string(ThisProcess()) : bus) + "-" +
               place;
    }
    return place;
}

std::string LockNameOf(const std::string& place) {
    std::string name = "lumo-update-";
    for (const char c : place) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (plain) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02X", static_cast<unsigned char>(c));
            name += escaped;
        }
    }
    return name;
}

} // namespace lumo
