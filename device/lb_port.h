// The USB port lookup's two platform halves (lb_port_linux.cpp,
// lb_port_windows.cpp; CMake builds the one of the target) and the
// Linux half's sysfs walk, open to tests on a tree of their own.
#pragma once

#include <string>

#include "lb_sim_mark.h"

namespace lb {

// The simulated adapter's port function where the stand-in is what the
// program talks to, else null.
SimPortFunction find_stand_in_port_function();

// The port as the platform tells it, or empty when it cannot.
std::string platform_usb_port(const char* path);

// Linux: the kernel name of the USB device behind the hidraw node at path
// ("/dev/hidrawN"), looked up under sysfs_root ("/sys" on a real system).
std::string sysfs_usb_port(const std::string& sysfs_root, const char* path);

// Longest port name taken from the stand-in (USB allows 7 tiers of hubs).
constexpr size_t kMaxPortLength = 128;

} // namespace lb
