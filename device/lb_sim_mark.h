// What only our simulated adapter provides: the stand-in for hidapi exports
// a function of this name that returns this value. No hidapi has it, so a
// program finds it only where the simulated adapter is what it talks to;
// an environment variable alone proves nothing.
#pragma once

namespace lb {

constexpr char kSimMarkFunction[] = "lumo_sim_present";
constexpr int kSimMarkValue = 0x4C53494D; // "LSIM"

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
