// An adapter's facts from what the search read, as a table: the one place
// the record is read for the front ends and the history.
#include <gtest/gtest.h>

#include <cstring>

#include "adapter_facts.h"
#include "firmware_versions.h"

namespace {

using lumo::RecordState;

// Each row pairs a reading (up to the serial field) with the facts expected from it. Rows are
// filled by position, so a new member in the middle shifts the values of every row.
struct Row {
    const char* what;
    uint16_t boot;
    bool record_kept;
    bool damaged;
    uint8_t flags;
    uint8_t app_state;
    // The test copies the whole field with memcpy, so the array behind this pointer must hold at
    // least as many bytes as the record's field.
    const char* serial_field; // 16 bytes as the record holds them
    // The facts.
    RecordState record;
    // False when there is no record or it is damaged. The damaged rows still expect the stored
    // bundle 0x20300, so this flag, not an empty bundle, tells that the versions can't be relied
    // on.
    bool versions_known;
    uint32_t bundle;
    std::string serial;
};

constexpr uint8_t kCur = LB_EEPROM_APP_STATE_CURRENT;
constexpr uint8_t kPending = LB_EEPROM_APP_STATE_PENDING;
const char kSerial[] = "LB2412345678\0\0\0\0";
const char kFull[] = "ABCDEFGHIJKLMNOP"; // no NUL: the field's end ends it
// Five bytes come before the first NUL, among them an escape and 0xff. The "zz" after it must not
// reach the serial, which is why the expected string is built with length 5.
const char kOdd[] = "\x1b[2J\xff\0zz\0\0\0\0\0\0\0\0";

// The row without a record still gets a filled one, serial and bundle included, so its expected
// values show that FactsOf leaves those out when nothing was kept. The row both damaged and marked
// fixes the precedence: damage wins over unfinished.
const Row kRows[] = {
    {"sound", 0x0202, true, false, 0, kCur, kSerial, RecordState::Sound, true, 0x20300,
     "LB2412345678"},
    {"no record: the first bundle, no serial", 0x0000, false, false, 0, kCur, kSerial,
     RecordState::None, false, kBundleWithoutRecord, ""},
    {"damaged: the serial kept, the versions not known", 0x0202, true, true, 0, kCur, kSerial,
     RecordState::Damaged, false, 0x20300, "LB2412345678"},
    {"damaged and marked: damaged", 0x0202, true, true, 3, kCur, kSerial, RecordState::Damaged,
     false, 0x20300, "LB2412345678"},
    {"marked: unfinished", 0x0202, true, false, 3, kCur, kSerial, RecordState::Unfinished, true,
     0x20300, "LB2412345678"},
    {"application pending: unfinished", 0x0202, true, false, 0, kPending, kSerial,
     RecordState::Unfinished, true, 0x20300, "LB2412345678"},
    {"a serial filling its field", 0x0202, true, false, 0, kCur, kFull, RecordState::Sound, true,
     0x20300, "ABCDEFGHIJKLMNOP"},
    {"any byte up to the first NUL", 0x0202, true, false, 0, kCur, kOdd, RecordState::Sound, true,
     0x20300, std::string("\x1b[2J\xff", 5)},
};

TEST(AdapterFacts, Table) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        SearchReading reading;
        reading.boot_version = row.boot;
        reading.record.app_ver = 0x0203;
        reading.record.bundle_ver = 0x20300;
        reading.record.flags = row.flags;
        reading.record.app_state = row.app_state;
        // A string copy would stop at the first NUL and lose the bytes after it in kOdd, and would
        // write a terminator past the field for kFull.
        std::memcpy(reading.record.serial, row.serial_field, sizeof reading.record.serial);
        reading.record_damaged = row.damaged;
        const lumo::AdapterFacts facts = lumo::FactsOf(reading, row.record_kept);
        EXPECT_EQ(facts.record, row.record);
        EXPECT_EQ(facts.versions_known, row.versions_known);
        EXPECT_EQ(facts.versions.boot, row.boot);
        // Expected in every row, with or without a record: only the bundle is replaced when no
        // record was kept.
        EXPECT_EQ(facts.versions.app, 0x0203);
        EXPECT_EQ(facts.versions.bundle, row.bundle);
        EXPECT_EQ(facts.serial, row.serial);
    }
}

} // namespace
