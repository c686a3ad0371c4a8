// Every number of the adapter's USB HID protocol, named once.
//
// The simulated adapter in sim/ includes this header too, so that the tool and
// its stand-in cannot drift apart on a constant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lb {

// ---- USB identity ---------------------------------------------------------
constexpr uint16_t kVendorId = 0x1FC9;
constexpr uint16_t kProductId = 0x0081;

// ---- Report framing -------------------------------------------------------
// The adapter uses no report IDs: byte 0 of every buffer is report ID 0.
constexpr uint8_t kReportId = 0;
constexpr size_t kFeatureRequestLength = 21; // set feature: ID + 20 bytes
constexpr size_t kOutputReportLength = 65;   // output report: ID + 64 bytes
constexpr size_t kReportPayload = 64;        // data bytes per output report
constexpr size_t kConfigReplyLength = 21;    // fetch: ID + HIDLB_SYS_CONFIG
constexpr size_t kChecksumReplyLength = 5;   // fetch: ID + u32
constexpr size_t kEepromReplyLength = 65;    // fetch: ID + 64 EEPROM bytes
constexpr size_t kMaxFetchLength = 256;      // the fetch's private copy
// Replies of 20 payload bytes or fewer still travel as a full 21-byte report.
constexpr size_t kMinFetchAskLength = 21;

// hid_get_feature_report's count for a device without report IDs includes
// the report-ID byte in hidapi 0.13 on both backends (hidraw's
// HIDIOCGFEATURE; on Windows hid_get_report() adds one for report ID 0). The
// transport adds this to the payload count it expects, the simulated adapter
// to the count it returns.
constexpr int kFetchCountIncludesReportId = 1;

// ---- Request layout (feature report, 21 bytes) ----------------------------
constexpr size_t kReqCommand = 1;
constexpr size_t kReqLength = 2;
constexpr size_t kReqParam0 = 6; // first parameter byte

// Command codes (byte 1) and their request lengths (byte 2).
constexpr uint8_t kCmdMemoryTransfer = 0x02;
constexpr uint8_t kCmdSystemAction = 0x04;
constexpr uint8_t kCmdGetConfig = 0x05;
constexpr uint8_t kCmdFlashChecksum = 0x06;

constexpr uint8_t kLenMemoryTransfer = 0x10;
constexpr uint8_t kLenSystemAction = 0x09;
constexpr uint8_t kLenGetConfig = 0x00;
constexpr uint8_t kLenFlashChecksum = 0x0C;

// Memory transfer parameters.
constexpr size_t kMemTarget = 6;
constexpr size_t kMemMode = 7;
constexpr size_t kMemStart = 10;
constexpr size_t kMemAmount = 14;
constexpr uint8_t kMemFlashFirmware = 1;
constexpr uint8_t kMemEeprom = 2;
constexpr uint8_t kModeRead = 0;
constexpr uint8_t kModeWrite = 1;
constexpr uint8_t kModeWriteImage = 3; // write, image flag set (encrypted image)

// Flash checksum parameters.
constexpr size_t kChecksumZero = 6;
constexpr size_t kChecksumSectors = 10;

// System action parameters.
constexpr size_t kActionGuard = 6;
constexpr size_t kActionCode = 10;
constexpr uint8_t kActionReboot = 3;

// The adapter's firmware acts on a reboot request only when it carries the
// value that firmware accepts. This value is our placeholder: nobody here has
// that firmware. A release must set the accepted value. A wrong one makes the
// update stop visibly, never silently: the adapter ignores the request and
// keeps answering on its old handle, and the update ends before the
// post-reboot record.
constexpr uint32_t kRebootGuard = 0x4C554D4Fu;

// ---- Configuration record --------------------------------------------------
constexpr size_t kConfigSize = 20;
constexpr uint8_t kCfgVersionEarlier = 0;
constexpr uint16_t kRequiredSectorSize = 4096;
constexpr uint8_t kImageFillByte = 0xFF; // pads an image to whole sectors

// ---- EEPROM ------------------------------------------------------------------
constexpr uint32_t kEepromSysCfgAddress = 0x0F80; // 3968
constexpr size_t kEepromSysCfgSize = 64;
constexpr uint8_t kEepromFillByte = 0xFF;

// ---- Retries and pauses -------------------------------------------------------
// Each single report exchange is retried by the transport, never by callers.
constexpr int kWriteAttempts = 10;
constexpr unsigned kWriteRetryPauseMs = 5;
constexpr int kSendAttempts = 50;
constexpr unsigned kSendRetryPauseMs = 1;
constexpr unsigned kSendGiveUpPauseMs = 2;
constexpr unsigned kSendSettlePauseMs = 2; // after every successful send
constexpr int kFetchAttempts = 100;
constexpr unsigned kFetchRetryPauseMs = 10;
// Pauses up to this length use the microsecond sleep; longer ones the
// millisecond sleep.
constexpr unsigned kMicrosecondSleepLimitMs = 20;

// Discovery and reconnection.
constexpr int kMaxFailedEnumerations = 10; // 11 enumerations in all
constexpr unsigned kEnumerationPauseMs = 100;
constexpr int kMaxFailedSafeReconnects = 1000; // 1001 attempts in all
constexpr unsigned kProbePauseMs = 100;
constexpr unsigned kRebootSettleMs = 2000;
constexpr unsigned kRebootSettleStepMs = 50; // a stop request ends the pause within one step
// An adapter may finish work of its own before it restarts; its old handle
// is asked again this often until it stops answering, for up to the bound
// (counted from the request) widely allowed for a device to re-enumerate
// after a detach.
constexpr unsigned kOldHandlePollPauseMs = 100;
constexpr unsigned kRebootLeaveBoundMs = 10000;
// A restarted adapter may still be starting up when it is first listed: the
// reads that confirm it are retried this often, for up to this long.
constexpr unsigned kConfirmRetryPauseMs = 100;
constexpr unsigned kConfirmBudgetMs = 5000;

} // namespace lb
