// What only our simulated adapter provides: the stand-in for hidapi exports
// a function of this name that returns this value. No hidapi has it, so a
// program finds it only where the simulated adapter is what it talks to;
// an environment variable alone proves nothing.
#pragma once

namespace lb {

constexpr char kSimMarkFunction[] = "lumo_sim_present";
constexpr int kSimMarkValue = 0x4C53494D; // "LSIM"

} // namespace lb
