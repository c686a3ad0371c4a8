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
// What an adapter whose bootloader keeps no record is shown as: the first
// bundle there was, V0.1.0.
constexpr uint32_t kBundleWithoutRecord = 0x00000100;

constexpr unsigned BundleMajor(uint32_t bundle) {
    return (bundle >> 16) & 0xFF;
}
constexpr unsigned BundleMinor(uint32_t bundle) {
    return (bundle >> 8) & 0xFF;
}
constexpr unsigned BundlePatch(uint32_t bundle) {
    return bundle & 0xFF;
}
