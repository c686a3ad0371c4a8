// The versions of the firmware bundle this tool carries, and the bootloader
// versions the search decides on.
#pragma once

#include <cstdint>

#include "lbMain.h"

constexpr uint32_t kToolBundleVersion = 0x00020400; // 2.4.0
constexpr uint16_t kCurrentAppVersion = 0x0204;     // 2.4
constexpr uint16_t kLastAppVersionNeedingUpdate = 0x0203;

constexpr uint16_t kBootVersionNeedsOldTools = 0x0001;
constexpr uint16_t kBootVersionLastNeedingUpdate = 0x0201;
// What an adapter reports once it has installed the bootloader-update image.
constexpr uint16_t kBootVersionCurrent = 0x0202;
constexpr uint16_t kBootVersionWithEepromRecord = 0x0002;

constexpr unsigned BundleMajor(uint32_t bundle) {
    return (bundle >> 16) & 0xFF;
}
constexpr unsigned BundleMinor(uint32_t bundle) {
    return (bundle >> 8) & 0xFF;
}
constexpr unsigned BundlePatch(uint32_t bundle) {
    return bundle & 0xFF;
}

// The update decisions of the last search in the calling thread's device
// context, consumed by the update job.
#define app_need_update (lb_current_context().app_flag)
#define bootloader_need_update_by_bundle_fw (lb_current_context().bootloader_flag)
