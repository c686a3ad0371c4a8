#include "adapter_lock.h"

#include <cstdio>
#include <string>

#include "simulated_adapter.h"

namespace lumo {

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
