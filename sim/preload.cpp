// Configures the preloaded simulator from LUMO_SIM before the tool's first
// hidapi call. Only the preloadable build contains this file.
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace {

struct ConfigureFromEnvironment {
    ConfigureFromEnvironment() {
        const char* text = std::getenv("LUMO_SIM");
        sim::Scenario scenario;
        std::string error;
        if (text != nullptr && !sim::parse_scenario(text, scenario, error)) {
            std::fprintf(stderr, "lumo-sim: %s\n", error.c_str());
            std::exit(2);
        }
        sim::reset(scenario);
    }
};

ConfigureFromEnvironment configure;

} // namespace
