/*
 * Keeps no state: each call decides afresh, and for real images FirmwareMayBeWritten() never reads
 * the environment.
 */
#include "firmware_gate.h"

#include <cstdlib>

#include "all_Img.h"
#include "simulated_adapter.h"

bool SimulatedAdapterSelected() {
    const char* value = std::getenv("LUMO_SIM");
    return value != nullptr && *value != '\0' && SimulatedAdapterLoaded();
}

bool FirmwareMayBeWritten() {
    return !kFirmwareIsPlaceholder || SimulatedAdapterSelected();
}
