// Whether the adapters this program talks to are our simulated ones.
#pragma once

// True only where the stand-in for hidapi is loaded (or linked in and
// exported): it alone exports the mark of device/lb_sim_mark.h. Or where
// the program runs on the emulated bus of our tests (lumo-umockdev): the real
// hidapi, but every device it can see is one the test's testbed presents,
// and that testbed carries the emulated bus's mark (device/lb_sim_mark.h).
bool SimulatedAdapterLoaded();

#include <string>

// Which simulated bus this program talks to, where the stand-in tells:
// programs sharing a state file share its adapters, and so its bus.
// Empty when it does not tell.
std::string SimulatedBus();
