// What a search decided, as the jobs hand it on to the front ends and the
// history: no device type in it, so that the words layer needs none.
#pragma once

#include <cstdint>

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
