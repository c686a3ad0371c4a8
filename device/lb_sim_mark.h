// What only our simulated adapter provides: the stand-in for hidapi exports
// a function of this name that returns this value. No hidapi has it, so a
// program finds it only where the simulated adapter is what it talks to;
// an environment variable alone proves nothing.
#pragma once

#include <cstddef>

namespace lb {

constexpr char kSimMarkFunction[] = "lumo_sim_present";
constexpr int kSimMarkValue = 0x4C53494D; // "LSIM"

// The simulated bus: the stand-in exports
//   int lumo_sim_bus(char* bus, size_t size)
// which writes a name of the bus its adapters are on (NUL-ended) and returns
// its length: the same for every program that shares them (through one
// state file), another for each program that has adapters of its own.
constexpr char kSimBusFunction[] = "lumo_sim_bus";
constexpr unsigned kSimBusMax = 1024;

// The simulated adapter's ports: the stand-in exports
//   int lumo_sim_usb_port(const char* path, char* port, size_t size)
// which writes the port of the adapter at path (NUL-ended) and returns its
// length, 0 when its scenario says the port is not known, or -1 when path is
// none of the stand-in's. The device library's port lookup asks it first.
constexpr char kSimPortFunction[] = "lumo_sim_usb_port";
using SimPortFunction = int (*)(const char* path, char* port, size_t size);

} // namespace lb

namespace lb {

// What only the emulated bus of our tests provides: inside its umockdev
// testbed, a file of this name at the root of sysfs holding this text. The
// kernel's sysfs never has such a file (no device can put one there), and a
// program sees the testbed's sysfs only while umockdev redirects it, where
// it sees no real device at all.
constexpr char kEmulatedBusMarkName[] = "lumo-emulated-bus";
constexpr char kEmulatedBusMarkText[] = "LSIM";

} // namespace lb
