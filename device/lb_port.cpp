// Which USB port an adapter is plugged into: the stand-in's answer where it
// stands in for hidapi, the platform's otherwise.
#include "lb_port.h"
#include "lbMain.h"

std::string lb_usb_port(const char* path) {
    if (path == nullptr) {
        return {};
    }
    if (const lb::SimPortFunction stand_in = lb::find_stand_in_port_function()) {
        char port[lb::kMaxPortLength] = {};
        const int length = stand_in(path, port, sizeof port);
        if (length >= 0 && static_cast<size_t>(length) < sizeof port) {
            return std::string(port, static_cast<size_t>(length));
        }
    }
    return lb::platform_usb_port(path);
}
