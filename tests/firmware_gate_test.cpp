// The placeholder gate in a program with no simulated adapter, standing for
// the tool beside the real hidapi: LUMO_SIM, whatever its value, opens
// nothing, so a placeholder build never writes a real adapter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "all_Img.h"
#include "firmware_gate.h"
#include "lb_sim_mark.h"
#include "sim_variable.h"
#include "simulated_adapter.h"

namespace {

TEST(FirmwareGateWithoutTheSimulatedAdapter, LumoSimAloneOpensNothing) {
    ASSERT_TRUE(kFirmwareIsPlaceholder) << "this build's images are placeholders";
    EXPECT_FALSE(SimulatedAdapterLoaded());
    for (const char* value :
         {static_cast<const char*>(nullptr), "", "1", "record=default", " ", "linked"}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        lumo_test::SimVariable variable(value);
        EXPECT_FALSE(SimulatedAdapterSelected());
        EXPECT_FALSE(FirmwareMayBeWritten());
    }
}

// The emulated bus's mark is read through umockdev's redirection of sysfs:
// a folder that holds it, named by UMOCKDEV_DIR, is not enough without the
// redirection (environment alone), so the gate stays shut.
TEST(FirmwareGateWithoutTheSimulatedAdapter, AMarkedTestbedFolderAloneOpensNothing) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("lumo-gate-" + std::to_string(getpid()));
    fs::create_directories(folder / "sys");
    std::ofstream(folder / "sys" / lb::kEmulatedBusMarkName) << lb::kEmulatedBusMarkText << "\n";
    setenv("UMOCKDEV_DIR", folder.c_str(), 1);
    lumo_test::SimVariable variable("record=default");
    EXPECT_FALSE(SimulatedAdapterLoaded());
    EXPECT_FALSE(SimulatedAdapterSelected());
    EXPECT_FALSE(FirmwareMayBeWritten());
    unsetenv("UMOCKDEV_DIR");
    fs::remove_all(folder);
}

} // namespace
