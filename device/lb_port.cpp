// Which USB port an adapter is plugged into: the stand-in's answer where it
// stands in for hidapi, the platform's otherwise.
#include "lb_port.h"
#include "lbMain.h"
#include "lb_record.h"

namespace {

std::string look_up_port(const char* path) {
    if (const lb::SimPortFunction stand_in = lb::find_stand_in_port_function()) {
        char port[lb::kMaxPortLength] = {};
        const int length = stand_in(path, port, sizeof port);
        if (length >= 0 && static_cast<size_t>(length) < sizeof port) {
            return std::string(port, static_cast<size_t>(length));
        }
    }
    return lb::platform_usb_port(path);
}

} // namespace

// The recording holds each answer: a replay must find the adapters where the
// recorded run found them.
std::string lb_usb_port(const char* path) {
    if (path == nullptr) {
        return {};
    }
    const uint64_t began = lb::rec::now_us();
    std::string port = look_up_port(path);
    lb::rec::port(began, path, port);
    return port;
}
