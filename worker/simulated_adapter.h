// Whether the hidapi this program talks to is our simulated adapter.
#pragma once

// True only where the stand-in for hidapi is loaded (or linked in and
// exported): it alone exports the mark of device/lb_sim_mark.h.
bool SimulatedAdapterLoaded();

#include <string>

// Which simulated bus this program talks to, where the stand-in tells:
// programs sharing a state file share its adapters, and so its bus.
// Empty when it does not tell.
std::string SimulatedBus();
