// Configures the simulator from LUMO_SIM before the tool's first hidapi call.
// Only the builds that stand in for the real hidapi contain this file: the
// preloadable liblumo-sim.so and the Windows tests' hidapi.dll.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "sim.h"

namespace {

// A line for the developer. A Windows GUI program has no error output, so
// there it goes to the debugger output.
void tell(const std::string& line) {
#ifdef _WIN32
    OutputDebugStringA((line + "\n").c_str());
#else
    std::fprintf(stderr, "%s\n", line.c_str());
#endif
}

// Without LUMO_SIM the stand-in must never pass for an adapter, should it
// ever ship in place of the real library: no HID service, nothing on the
// bus. An empty LUMO_SIM is a scenario like any other (all defaults).
sim::Scenario NoBus() {
    sim::Scenario none;
    none.init_fails = true;
    none.adapters = 0;
    none.other_devices = 0;
    return none;
}

struct ConfigureFromEnvironment {
    ConfigureFromEnvironment() {
        const char* text = std::getenv("LUMO_SIM");
        if (text == nullptr) {
            tell("lumo-sim: the simulated adapter is not configured (LUMO_SIM is not set): "
                 "no adapter is listed");
            sim::reset(NoBus());
            return;
        }
        sim::Scenario scenario;
        std::string error;
        if (!sim::parse_scenario(text, scenario, error)) {
            tell("lumo-sim: " + error);
            std::exit(2);
        }
        sim::reset(scenario);
        if (const std::string error = sim::state_error(); !error.empty()) {
            tell("lumo-sim: " + error);
            std::exit(2);
        }
    }
};

ConfigureFromEnvironment configure;

} // namespace
