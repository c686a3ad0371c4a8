// Whether the hidapi this program talks to is our simulated adapter.
#pragma once

// True only where the stand-in for hidapi is loaded (or linked in and
// exported): it alone exports the mark of device/lb_sim_mark.h.
bool SimulatedAdapterLoaded();
