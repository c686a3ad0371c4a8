// The firmware image set the tool installs: stored encrypted, sent as it is,
// verified only by the checksum word the adapter must report for the image's
// sectors. The data is generated from firmware/manifest.txt at build time.
#pragma once

#include <cstdint>

// Application firmware, 9 sectors of 4096 bytes.
extern const unsigned char fw_AesImage[36864];
extern const uint32_t fw_AesImage_chksum;

// Bootloader-update firmware, 3 sectors.
extern const unsigned char blfw_AesImage[12288];
extern const uint32_t blfw_AesImage_chksum;

// No boot image is sent; its word goes into the EEPROM record after a
// bootloader update.
extern const uint32_t boot_AesImage_chksum;

// True when any image of the set is a placeholder (manifest kind): such a
// build writes only the simulated adapter.
extern const bool kFirmwareIsPlaceholder;
