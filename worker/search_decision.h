// What a search decides from what it read: which images the update writes,
// what the status line says, whether "Update FW" is offered and which
// downgrades the user must confirm first. No window, no device: the search
// reads, this decides, the window says it.
#pragma once

#include <cstdint>

#include "lbMain.h"
#include "search_status.h"

struct SearchReading {
    uint16_t boot_version = 0; // lb_cfg.bootVersion
    // The record the search holds: as read, or the defaults when the
    // bootloader keeps none or the adapter's copy was damaged.
    LB_EEPROM_SYS_CFG record{};
    bool record_damaged = false;
    bool force_app = false;
    bool force_boot = false;
    // False for a build that must not write this adapter (placeholder
    // firmware and no simulated adapter).
    bool may_write = true;
};

// The bootloader checksum word that is true for an adapter reporting
// boot_version: the current bootloader's is the tool's own boot image word;
// of any other only the record can tell (`recorded`).
uint32_t KnownBootChecksum(uint16_t boot_version, uint32_t recorded);

// Pure: the same reading always gives the same decision.
SearchDecision DecideSearch(const SearchReading& reading);
