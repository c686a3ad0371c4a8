// The placeholder gate in a program with no simulated adapter, standing for
// the tool beside the real hidapi: LUMO_SIM, whatever its value, opens
// nothing, so a placeholder build never writes a real adapter.
#include <gtest/gtest.h>

#include "all_Img.h"
#include "firmware_gate.h"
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

} // namespace
