// What a search decides from what it read: which images the update writes,
// what the status line says, whether "Update FW" is offered and which
// downgrades the user must confirm first. No window, no device: the search
// reads, this decides, the window says it.
#pragma once

#include <cstdint>

#include "lbMain.h"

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

// The status line after a search; the window turns it into a text.
enum class SearchStatus {
    Blank,               // "  "
    UseOldTools,         // "Please use V2.0.0 Firmware Update Tools"
    Unfinished,          // the last update did not finish
    NewestUpdateAgain,   // same bundle, something to do
    NewestNothingToDo,   // same bundle, nothing to do
    AdapterNewer,        // adapter's bundle newer than the tool's
    PlaceholderFirmware, // this build cannot update a real adapter
};

struct SearchDecision {
    bool app = false;        // the application image is to be written
    bool bootloader = false; // the bootloader-update image is to be written
    SearchStatus status = SearchStatus::Blank;
    bool offer_update = false;
    // Questions to ask before an update starts.
    bool confirm_bundle_downgrade = false;
    bool confirm_bootloader_downgrade = false;
    // Values the status and the questions show.
    uint32_t adapter_bundle = 0;
    uint16_t adapter_boot = 0;
};

// The bootloader checksum word that is true for an adapter reporting
// boot_version: the current bootloader's is the tool's own boot image word;
// of any other only the record can tell (`recorded`).
uint32_t KnownBootChecksum(uint16_t boot_version, uint32_t recorded);

// Pure: the same reading always gives the same decision.
SearchDecision DecideSearch(const SearchReading& reading);
