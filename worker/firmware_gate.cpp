#include "firmware_gate.h"

#include <cstdlib>

#include "all_Img.h"

bool SimulatedAdapterSelected() {
    const char* value = std::getenv("LUMO_SIM");
    return value != nullptr && *value != '\0';
}

bool FirmwareMayBeWritten() {
    return !kFirmwareIsPlaceholder || SimulatedAdapterSelected();
}
