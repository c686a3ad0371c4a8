// Linux: an adapter's USB port is the kernel name of the USB device behind
// its hidraw node ("1-2.3"). sysfs shows the chain as
//   /sys/class/hidraw/hidrawN            -> .../1-2.3/1-2.3:1.0/0003:1FC9:0081.0001/hidraw/hidrawN
//   /sys/class/hidraw/hidrawN/device     -> the hid device, whose parents are the
//                                           usb_interface and then the usb_device.
// The links are followed with readlink one at a time (as udev does), so that
// the lookup also works where a test bed redirects /sys.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "lb_port.h"

namespace lb {
namespace {

constexpr char kSysfsRoot[] = "/sys";
constexpr char kHidrawPrefix[] = "hidraw";
constexpr char kUsbDeviceType[] = "DEVTYPE=usb_device";
// hid device, usb_interface, usb_device: the USB device is two levels up; a
// few more are allowed for a layout with one more level, never a loop.
constexpr int kMaxLevelsUp = 6;

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// a/b/../c -> a/c, and "." dropped: the link targets are relative.
std::string without_dots(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            out = parent_of(out);
            if (out == "/") {
                out.clear();
            }
        } else if (!part.empty() && part != ".") {
            out += "/" + part;
        }
        start = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

// Where path leads when it is a link; path itself otherwise.
std::string followed(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return path;
    }
    const std::string to(target, static_cast<size_t>(length));
    return without_dots(to.front() == '/' ? to : parent_of(path) + "/" + to);
}

bool is_usb_device(const std::string& directory) {
    std::ifstream uevent(directory + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == kUsbDeviceType) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string sysfs_usb_port(const std::string& sysfs_root, const char* path) {
    const std::string node = base_name(path);
    if (node.compare(0, sizeof kHidrawPrefix - 1, kHidrawPrefix) != 0 ||
        node.size() == sizeof kHidrawPrefix - 1) {
        return {};
    }
    const std::string node_dir = followed(sysfs_root + "/class/hidraw/" + node);
    std::string device = followed(node_dir + "/device");
    if (device == node_dir + "/device") {
        return {}; // no device link: nothing tells where it is
    }
    for (int level = 0; level < kMaxLevelsUp && device.size() > sysfs_root.size(); ++level) {
        if (is_usb_device(device)) {
            return base_name(device);
        }
        device = parent_of(device);
    }
    return {};
}

SimPortFunction find_stand_in_port_function() {
    // Through void (*)(), the one cast between function types that is
    // never warned about.
    return reinterpret_cast<SimPortFunction>(
        reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, kSimPortFunction)));
}

std::string platform_usb_port(const char* path) {
    return sysfs_usb_port(kSysfsRoot, path);
}

} // namespace lb
