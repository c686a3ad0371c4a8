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

// Reads LUMO_SIM when the library loads, so that a scenario it cannot play
// refuses the start before the program's own code runs, but plays it only
// from the process's first hidapi call on (sim::play_from_first_call): the
// programs a toolkit starts with the tool's environment (the accessibility
// bus's daemons) load this library too, and must leave the trace, the state
// file and the error output to the tool.
struct ConfigureFromEnvironment {
    ConfigureFromEnvironment() {
        const char* text = std::getenv("LUMO_SIM");
        if (text == nullptr) {
            sim::play_from_first_call(NoBus(), [] {
                tell("lumo-sim: the simulated adapter is not configured (LUMO_SIM is not set): "
                     "no adapter is listed");
            });
            return;
        }
        sim::Scenario scenario;
        std::string error;
        if (!sim::parse_scenario(text, scenario, error)) {
            refuse(error);
        }
        if (const std::string error = sim::check_state_file(scenario); !error.empty()) {
            refuse(error);
        }
        // The file may have changed since: the first call reads it again.
        sim::play_from_first_call(scenario, [] {
            if (const std::string error = sim::state_error(); !error.empty()) {
                refuse(error);
            }
        });
    }

    [[noreturn]] static void refuse(const std::string& why) {
        tell("lumo-sim: " + why);
        std::exit(2);
    }
};

ConfigureFromEnvironment configure;

} // namespace
