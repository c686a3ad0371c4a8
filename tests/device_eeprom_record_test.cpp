// The EEPROM record in memory: defaults, checksum, check, wire image.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "lbMain.h"
#include "record_sum.h"

namespace {

using lumo_test::record_sum;

// Puts the shared global record back to its defaults. The tests that use the global call this
// first, since edits made by one test or table row would otherwise carry over. With nullptr as the
// first argument the serial becomes twelve '0' characters.
void fill_defaults() {
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
}

// The offsets are part of the contract: the checksum starts at offset 5, and the wire image puts
// app_chksum at bytes 28 to 31.
TEST(EepromRecord, FieldsLieAtTheirOffsets) {
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, crc), 2u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, len), 4u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, app_ver), 6u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, bundle_ver), 8u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, serial), 12u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, app_chksum), 28u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, flags), 32u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, boot_chksum), 36u);
    EXPECT_EQ(offsetof(LB_EEPROM_SYS_CFG, reserved2), 40u);
    EXPECT_EQ(offsetof(HIDLB_SYS_CONFIG, fwSectorCount), 10u);
    EXPECT_EQ(offsetof(HIDLB_SYS_CONFIG, hwVersion), 14u);
}

TEST(EepromRecord, DefaultsHoldTheKnownChecksumAndPassTheCheck) {
    // The 0x5A fill makes a field that the init leaves unset show up, above all those expected to
    // be zero.
    std::memset(&lb_eeprom_sys_cfg, 0x5A, sizeof lb_eeprom_sys_cfg);
    fill_defaults();
    const LB_EEPROM_SYS_CFG& r = lb_eeprom_sys_cfg;
    EXPECT_EQ(r.sign, 0xF423);
    // The sum of the 59 bytes from offset 5: ver gives 2, app_ver 4+2, bundle_ver 4+2 and the
    // serial 12 * 0x30 = 576, in total 590 = 0x024E.
    EXPECT_EQ(r.crc, 0x024E);
    EXPECT_EQ(r.len, 59);
    EXPECT_EQ(r.ver, 2);
    EXPECT_EQ(r.app_ver, 0x0204);
    EXPECT_EQ(r.bundle_ver, 0x20400u);
    EXPECT_STREQ(r.serial, "000000000000");
    // The string comparison stops at serial[12], so the padding behind it needs its own check. An
    // OR is zero only if every operand is.
    EXPECT_EQ(r.serial[13] | r.serial[14] | r.serial[15], 0);
    EXPECT_EQ(r.flags | r.app_state | r.app_blocks | r.reserved, 0);
    EXPECT_EQ(r.app_chksum | r.boot_chksum, 0u);
    EXPECT_EQ(lb_eeprom_sys_cfg_check(), 0);
}

TEST(EepromRecord, WireImageIsLittleEndianAndRoundTrips) {
    fill_defaults();
    // Four different bytes, so a swapped order cannot pass. The crc is not recomputed and stays
    // 0x024E in the image.
    lb_eeprom_sys_cfg.app_chksum = 0x11223344;
    uint8_t image[64];
    lb_eeprom_sys_cfg_pack(lb_eeprom_sys_cfg, image);
    EXPECT_EQ(image[0], 0x23);
    EXPECT_EQ(image[1], 0xF4);
    EXPECT_EQ(image[2], 0x4E);
    EXPECT_EQ(image[3], 0x02);
    EXPECT_EQ(image[8], 0x00);
    EXPECT_EQ(image[9], 0x04);
    EXPECT_EQ(image[10], 0x02);
    EXPECT_EQ(image[28], 0x44);
    EXPECT_EQ(image[31], 0x11);
    LB_EEPROM_SYS_CFG back{};
    lb_eeprom_sys_cfg_unpack(image, back);
    EXPECT_EQ(std::memcmp(&back, &lb_eeprom_sys_cfg, 64), 0);
}

TEST(EepromRecord, CheckTable) {
    struct Case {
        const char* what;
        void (*edit)(LB_EEPROM_SYS_CFG&);
        // Recomputes crc after the edit, so that a rejection must come from the edited field and
        // not from a stale sum.
        bool fix_crc;
        int expected;
    } cases[] = {
        {"defaults", [](LB_EEPROM_SYS_CFG&) {}, false, 0},
        {"wrong sign", [](LB_EEPROM_SYS_CFG& r) { r.sign = 0xF424; }, true, -1},
        {"len 33 with matching crc", [](LB_EEPROM_SYS_CFG& r) { r.len = 33; }, true, -1},
        {"len 60 with matching crc", [](LB_EEPROM_SYS_CFG& r) { r.len = 60; }, true, -1},
        {"len 34 with matching crc", [](LB_EEPROM_SYS_CFG& r) { r.len = 34; }, true, 0},
        // A sum that stops one byte short only shows when that byte is not 0.
        {"last covered byte not zero", [](LB_EEPROM_SYS_CFG& r) { r.reserved2[23] = 0x5A; }, true,
         0},
        {"len 34, last covered byte not zero",
         [](LB_EEPROM_SYS_CFG& r) {
             r.len = 34;
             // Stored little-endian from offset 36, the bytes are 00 00 AB 00, which puts AB at
             // 38.
             r.boot_chksum = 0x00AB0000; // offset 38, the 34th byte from offset 5
         },
         true, 0},
        {"len 0", [](LB_EEPROM_SYS_CFG& r) { r.len = 0; }, true, -1},
        {"crc off by one", [](LB_EEPROM_SYS_CFG& r) { r.crc++; }, false, -1},
        {"byte outside len changed",
         [](LB_EEPROM_SYS_CFG& r) {
             // len has to be set before the sum is taken, because it decides how many bytes count.
             // The later change at offset 60 then leaves crc matching.
             r.len = 34;
             r.crc = record_sum(r);
             r.reserved2[20] = 0x77; // offset 60, outside 5..38
         },
         false, 0},
        {"erased", [](LB_EEPROM_SYS_CFG& r) { std::memset(&r, 0xFF, sizeof r); }, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill_defaults();
        c.edit(lb_eeprom_sys_cfg);
        if (c.fix_crc) {
            lb_eeprom_sys_cfg.crc = record_sum(lb_eeprom_sys_cfg);
        }
        // Taken after the edit and the crc update, so the comparison below sees only what the
        // check itself writes.
        const LB_EEPROM_SYS_CFG before = lb_eeprom_sys_cfg;
        EXPECT_EQ(lb_eeprom_sys_cfg_check(), c.expected);
        EXPECT_EQ(std::memcmp(&before, &lb_eeprom_sys_cfg, 64), 0) << "the check changes nothing";
    }
}

// A damaged record's serial is kept, all 16 bytes as they were, when it
// reads as one: the identity check after a reboot compares all 16.
TEST(EepromRecord, ADamagedRecordKeepsItsWholeSerialWhenItReadsAsOne) {
    const struct {
        const char* what;
        // The explicit length 16 keeps the bytes after an embedded NUL. Some literals are split
        // because a hex escape would otherwise swallow a following 4 or A as another digit.
        std::string serial; // the damaged record's 16 bytes
        // True when at least one character comes before the first NUL, or before the end of the 16
        // bytes, and all of those lie in 0x20 to 0x7E.
        bool kept;
    } rows[] = {
        {"twelve characters", std::string("LB2412345678\0\0\0\0", 16), true},
        {"with a space", std::string("LB24 1234\0\0\0\0\0\0\0", 16), true},
        {"bytes after the NUL", std::string("LB24\0AAAAAAAAAAA", 16), true},
        {"other bytes after the NUL", std::string("LB24\0BBBBBBBBBBB", 16), true},
        {"unprintable bytes after the NUL",
         std::string("LB24\0\x01\xff\x7f\x80"
                     "AAAAAAA",
                     16),
         true},
        {"sixteen characters, no NUL", "ABCDEFGHIJKLMNOP", true},
        {"first and last printable", std::string(" ~\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), true},
        {"empty", std::string(16, '\0'), false},
        {"a control character",
         std::string("LB\x1f"
                     "4\0\0\0\0\0\0\0\0\0\0\0\0",
                     16),
         false},
        {"a byte above 0x7E",
         std::string("LB\x7f"
                     "4\0\0\0\0\0\0\0\0\0\0\0\0",
                     16),
         false},
        {"erased", std::string(16, '\xff'), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LB_EEPROM_SYS_CFG damaged{};
        // Gives the other fields values unlike the defaults, so app_ver would read 0x5A5A if more
        // than the serial were copied.
        std::memset(&damaged, 0x5A, sizeof damaged);
        std::memcpy(damaged.serial, row.serial.data(), 16);
        fill_defaults();
        const LB_EEPROM_SYS_CFG defaults = lb_eeprom_sys_cfg;
        EXPECT_EQ(lb_eeprom_sys_cfg_keep_serial(damaged), row.kept);
        // Built with a length, so that bytes after a NUL are compared too.
        const std::string serial(lb_eeprom_sys_cfg.serial, 16);
        EXPECT_EQ(serial, row.kept ? row.serial : std::string(defaults.serial, 16));
        // The serial lies at offsets 12 to 27, inside the summed range, so taking over a different
        // one means crc has to be updated as well.
        EXPECT_EQ(lb_eeprom_sys_cfg_check(), 0) << "the record stays valid";
        EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, defaults.app_ver) << "only the serial is taken";
        if (row.kept) {
            const LB_ADAPTER_ID id = lb_adapter_id(lb_eeprom_sys_cfg);
            EXPECT_EQ(std::memcmp(id.record_serial, row.serial.data(), 16), 0)
                << "the identity written before a reboot is the adapter's own";
        }
    }
}

TEST(EepromRecord, ChecksumNeverReadsPastTheRecord) {
    LB_EEPROM_SYS_CFG r{};
    // With every summed byte equal to 1, the checksum is simply the number of bytes read. len sits
    // at offset 4, outside the sum, so changing it affects only the count.
    std::memset(&r, 1, sizeof r);
    r.len = 255; // adapter data claiming more than the record holds
    EXPECT_EQ(lb_eeprom_sys_cfg_crc(r), 59) << "only offsets 5..63 exist";
    r.len = 0;
    EXPECT_EQ(lb_eeprom_sys_cfg_crc(r), 0);
}

} // namespace
