// The search's decision from what it read, as a table; and the gate that
// keeps placeholder images from a real adapter.
#include <gtest/gtest.h>

#include "all_Img.h"
#include "firmware_gate.h"
#include "firmware_versions.h"
#include "search_decision.h"
#include "sim_variable.h"
#include "simulated_adapter.h"

namespace {

using S = SearchStatus;

// Rows fill this by position, and most of its members are bools standing side by side, so a member
// added or moved here shifts the values in the rows without a compile error. Members down to
// may_write are input for ReadingOf; those after it are compared with the decision in the Table
// test.
struct Row {
    const char* what;
    // What was read.
    uint16_t boot;
    uint16_t app_ver;
    uint32_t bundle;
    // On a build that may write, 1 and 3 both lead to Unfinished with the bootloader chosen, so a
    // mark half set counts as set. 0x84 has bits 0 and 1 clear and changes nothing.
    uint8_t flags;
    uint8_t app_state;
    // Given as a verdict. The record handed over with it is as well-formed as in the other rows,
    // so these rows test what follows from damage, not how it is detected.
    bool damaged;
    bool force_app;
    // Brings the application along when it takes effect, whereas force_app alone leaves the
    // bootloader out. On bootloader 0x0001 it has no effect: that row sets it and still expects no
    // bootloader.
    bool force_boot;
    // When false, the rows expect PlaceholderFirmware with nothing chosen or offered, even over a
    // set mark or forced images. Bootloader 0x0001 comes first, though: it gives UseOldTools
    // either way.
    bool may_write;
    // What is decided.
    bool app;
    bool bootloader;
    S status;
    // Not the same as having an image chosen: bootloader 0x0001 expects app true and offer false,
    // so a caller must not take app alone as leave to start.
    bool offer;
    bool confirm_bundle;
    // Needs both a bootloader above 0x0202 and a decision to write the bootloader. On 0x0203,
    // forcing the application leaves it false and forcing the bootloader makes it true.
    bool confirm_boot;
};

// The rows take this as the version on offer: 0x0203 counts as an old application. If the version
// that DecideSearch compares with moves, this value and the neighbouring ones in the rows have to
// move with it.
constexpr uint16_t kApp = 0x0204;
// The middle of three values: 0x20300 in a row stands for an older bundle and gives Blank when
// nothing else is amiss, while 0x20500 stands for a newer one and asks for confirmation.
constexpr uint32_t kBundle = 0x20400;
constexpr uint8_t kCur = LB_EEPROM_APP_STATE_CURRENT;
// Gives Unfinished like the mark does, but asks for the application alone; the bootloader joins in
// only if its own version is old, as with 0x0201.
constexpr uint8_t kPending = LB_EEPROM_APP_STATE_PENDING;

// Columns: boot, app_ver, bundle, flags, app_state, damaged, force_app,
// force_boot, may_write -> app, bootloader, status, offer, confirm bundle,
// confirm bootloader.
const Row kRows[] = {
    {"current firmware", 0x0202, kApp, kBundle, 0, kCur, false, false, false, true, false, false,
     S::NewestNothingToDo, false, false, false},
    {"old bootloader: the application follows its image", 0x0201, kApp, kBundle, 0, kCur, false,
     false, false, true, true, true, S::NewestUpdateAgain, true, false, false},
    {"bootloader 0x0002", 0x0002, kApp, kBundle, 0, kCur, false, false, false, true, true, true,
     S::NewestUpdateAgain, true, false, false},
    {"bootloader 0 keeps no record", 0x0000, kApp, kBundle, 0, kCur, false, false, false, true,
     true, true, S::NewestUpdateAgain, true, false, false},
    {"old application", 0x0202, 0x0203, kBundle, 0, kCur, false, false, false, true, true, false,
     S::NewestUpdateAgain, true, false, false},
    {"bootloader 0x0203, nothing to do", 0x0203, kApp, kBundle, 0, kCur, false, false, false, true,
     false, false, S::NewestNothingToDo, false, false, false},
    {"bootloader 1: the old tools", 0x0001, kApp, kBundle, 0, kCur, false, false, true, true, true,
     false, S::UseOldTools, false, false, false},
    {"older bundle, firmware current", 0x0202, kApp, 0x20300, 0, kCur, false, false, false, true,
     true, false, S::Blank, true, false, false},
    {"older bundle, old bootloader", 0x0201, kApp, 0x20300, 0, kCur, false, false, false, true,
     true, true, S::Blank, true, false, false},
    {"newer bundle", 0x0202, kApp, 0x20500, 0, kCur, false, false, false, true, true, true,
     S::AdapterNewer, true, true, false},
    {"newer bundle on a newer bootloader", 0x0203, 0x0205, 0x20500, 0, kCur, false, false, false,
     true, true, true, S::AdapterNewer, true, true, true},
    // A newer bootloader that needs only the application is not asked about.
    {"newer bootloader, old application: nothing asked", 0x0203, 0x0203, kBundle, 0, kCur, false,
     false, false, true, true, false, S::NewestUpdateAgain, true, false, false},
    {"newer bootloader, older bundle: nothing asked", 0x0203, kApp, 0x20300, 0, kCur, false, false,
     false, true, true, false, S::Blank, true, false, false},
    {"newer bootloader, application forced: nothing asked", 0x0203, kApp, kBundle, 0, kCur, false,
     true, false, true, true, false, S::NewestUpdateAgain, true, false, false},
    {"newer bootloader, application pending: nothing asked", 0x0203, kApp, kBundle, 0, kPending,
     false, false, false, true, true, false, S::Unfinished, true, false, false},
    {"mark set", 0x0202, kApp, kBundle, 3, kCur, false, false, false, true, true, true,
     S::Unfinished, true, false, false},
    {"one bit of the mark", 0x0202, kApp, kBundle, 1, kCur, false, false, false, true, true, true,
     S::Unfinished, true, false, false},
    {"mark set on bootloader 0x0203", 0x0203, kApp, kBundle, 3, kCur, false, false, false, true,
     true, true, S::Unfinished, true, false, true},
    {"mark set by a newer bundle's tool", 0x0202, kApp, 0x20500, 3, kCur, false, false, false, true,
     true, true, S::Unfinished, true, true, false},
    {"application pending", 0x0202, kApp, kBundle, 0, kPending, false, false, false, true, true,
     false, S::Unfinished, true, false, false},
    {"application pending, old bootloader", 0x0201, kApp, kBundle, 0, kPending, false, false, false,
     true, true, true, S::Unfinished, true, false, false},
    {"other flag bits only", 0x0202, kApp, kBundle, 0x84, kCur, false, false, false, true, false,
     false, S::NewestNothingToDo, false, false, false},
    // A damaged record is written anew; the bootloader is reinstalled only
    // where its version asks for it, or where its checksum cannot be known.
    {"damaged record on the current bootloader: the application and the record", 0x0202, kApp,
     kBundle, 0, kCur, true, false, false, true, true, false, S::NewestUpdateAgain, true, false,
     false},
    {"damaged record on an old bootloader: the full update", 0x0201, kApp, kBundle, 0, kCur, true,
     false, false, true, true, true, S::NewestUpdateAgain, true, false, false},
    {"damaged record on bootloader 0x0002: the full update", 0x0002, kApp, kBundle, 0, kCur, true,
     false, false, true, true, true, S::NewestUpdateAgain, true, false, false},
    {"damaged record on the current bootloader, bootloader forced", 0x0202, kApp, kBundle, 0, kCur,
     true, false, true, true, true, true, S::NewestUpdateAgain, true, false, false},
    {"damaged record over a newer bootloader asks first", 0x0203, kApp, kBundle, 0, kCur, true,
     false, false, true, true, true, S::NewestUpdateAgain, true, false, true},
    {"force application", 0x0202, kApp, kBundle, 0, kCur, false, true, false, true, true, false,
     S::NewestUpdateAgain, true, false, false},
    {"force bootloader: the application follows", 0x0202, kApp, kBundle, 0, kCur, false, false,
     true, true, true, true, S::NewestUpdateAgain, true, false, false},
    {"force bootloader over a newer one", 0x0203, kApp, kBundle, 0, kCur, false, false, true, true,
     true, true, S::NewestUpdateAgain, true, false, true},
    {"placeholder build, old bootloader", 0x0201, kApp, kBundle, 0, kCur, false, false, false,
     false, false, false, S::PlaceholderFirmware, false, false, false},
    {"placeholder build, newer bundle", 0x0203, 0x0205, 0x20500, 0, kCur, false, false, false,
     false, false, false, S::PlaceholderFirmware, false, false, false},
    {"placeholder build, mark set", 0x0202, kApp, kBundle, 3, kCur, false, false, false, false,
     false, false, S::PlaceholderFirmware, false, false, false},
    {"placeholder build, forced", 0x0202, kApp, kBundle, 0, kCur, false, true, true, false, false,
     false, S::PlaceholderFirmware, false, false, false},
    {"placeholder build, current firmware", 0x0202, kApp, kBundle, 0, kCur, false, false, false,
     false, false, false, S::PlaceholderFirmware, false, false, false},
    {"placeholder build, bootloader 1", 0x0001, kApp, kBundle, 0, kCur, false, false, false, false,
     true, false, S::UseOldTools, false, false, false},
};

// Builds the input of DecideSearch from a row, starting from a properly initialised record so that
// the fields a row doesn't name hold ordinary values.
SearchReading ReadingOf(const Row& row) {
    SearchReading reading;
    reading.boot_version = row.boot;
    // Fills the global lb_eeprom_sys_cfg, which the next line copies. The global is overwritten on
    // each call, so a reading has to take its copy before another row is built.
    lb_eeprom_sys_cfg_init(nullptr, row.bundle, row.app_ver);
    reading.record = lb_eeprom_sys_cfg;
    // Set on the copy, after the initialisation, since the row's flags and state are not among the
    // arguments above and would otherwise be lost.
    reading.record.flags = row.flags;
    reading.record.app_state = row.app_state;
    reading.record_damaged = row.damaged;
    reading.force_app = row.force_app;
    reading.force_boot = row.force_boot;
    reading.may_write = row.may_write;
    return reading;
}

TEST(SearchDecision, Table) {
    for (const Row& row : kRows) {
        // Names the row in each failure below; without it a failed comparison would show two
        // values and not which case they belong to.
        SCOPED_TRACE(row.what);
        const SearchDecision d = DecideSearch(ReadingOf(row));
        EXPECT_EQ(d.app, row.app);
        EXPECT_EQ(d.bootloader, row.bootloader);
        EXPECT_EQ(d.status, row.status);
        EXPECT_EQ(d.offer_update, row.offer);
        EXPECT_EQ(d.confirm_bundle_downgrade, row.confirm_bundle);
        EXPECT_EQ(d.confirm_bootloader_downgrade, row.confirm_boot);
        // Holds for all rows, also where the record is damaged or nothing may be written: the
        // decision passes on what was read, not what it would install.
        EXPECT_EQ(d.adapter_bundle, row.bundle) << "the status and question show it";
        EXPECT_EQ(d.adapter_boot, row.boot);
    }
}

// Both images go to the same flash area: over every combination of what can
// be read, no decision writes the bootloader-update image alone.
TEST(SearchDecision, TheBootloaderImageIsNeverWrittenAlone) {
    // Counts the decisions that include the bootloader, for the check after the loops.
    int bootloader_decisions = 0;
    // The loops make 6 * 3 * 3 * 4 = 216 readings, with the bootloader versions covering zero, the
    // old-tools case, old, current and newer.
    for (uint16_t boot : {0x0000, 0x0001, 0x0002, 0x0201, 0x0202, 0x0203}) {
        for (uint32_t bundle : {0x20300u, 0x20400u, 0x20500u}) {
            for (uint8_t flags : {0, 1, 3}) {
                // Two bits for the two force switches: 0 is neither, 1 the application, 2 the
                // bootloader, 3 both.
                for (int forced = 0; forced < 4; ++forced) {
                    // Value-initialised, so damaged stays false and the expected half is unused;
                    // app_ver and app_state are held at their current values. The table has the
                    // rows that vary those.
                    Row row{};
                    row.boot = boot;
                    row.app_ver = kApp;
                    row.bundle = bundle;
                    row.flags = flags;
                    row.app_state = kCur;
                    row.force_app = (forced & 1) != 0;
                    row.force_boot = (forced & 2) != 0;
                    row.may_write = true;
                    const SearchDecision d = DecideSearch(ReadingOf(row));
                    bootloader_decisions += d.bootloader;
                    // Reads as "bootloader implies application". The cast of flags in the message
                    // makes it print as a number, as a uint8_t would be streamed as a character.
                    EXPECT_TRUE(!d.bootloader || d.app)
                        << "boot " << boot << " bundle " << bundle << " flags " << int(flags)
                        << " forced " << forced;
                }
            }
        }
    }
    // The implication above also holds when no bootloader is ever chosen, so without this check a
    // DecideSearch that never picks it would pass.
    EXPECT_GT(bootloader_decisions, 0);
}

// Only the current bootloader's checksum word is known; for any other
// version the record's own word stands.
TEST(SearchDecision, TheBootChecksumIsKnownOnlyForTheCurrentBootloader) {
    // The placeholder for the record's own word must differ from the real checksum, or the first
    // row could not tell which of the two was returned.
    ASSERT_NE(boot_AesImage_chksum, 0x12345678u);
    const struct {
        uint16_t boot;
        uint32_t expected;
    } rows[] = {{0x0202, boot_AesImage_chksum},
                {0x0201, 0x12345678u},
                {0x0203, 0x12345678u},
                {0x0002, 0x12345678u},
                {0x0000, 0x12345678u}};
    for (const auto& row : rows) {
        // Shows the version in decimal: 0x0202 appears as 514 in a failure.
        SCOPED_TRACE(row.boot);
        EXPECT_EQ(KnownBootChecksum(row.boot, 0x12345678u), row.expected);
    }
}

// The simulated adapter is linked in and its mark exported: a non-empty
// LUMO_SIM selects it.
TEST(FirmwareGate, TheSimulatedAdapterIsSelectedByANonEmptyLumoSim) {
    // Stops the test here if the adapter is not found, since the selected rows below could then
    // fail for a reason that has nothing to do with LUMO_SIM.
    ASSERT_TRUE(SimulatedAdapterLoaded()) << "the simulated adapter's mark is found";
    // A null value stands for the variable being unset. A single space counts as selected: the
    // gate looks at whether the value is empty, not at whether it makes a sensible scenario.
    const struct {
        const char* value;
        bool selected;
    } rows[] = {{nullptr, false}, {"", false}, {"1", true}, {"record=default", true}, {" ", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value == nullptr ? "unset" : row.value);
        // Declared inside the loop so that each row has its own setting, in place while both gate
        // functions are called.
        lumo_test::SimVariable variable(row.value);
        EXPECT_EQ(SimulatedAdapterSelected(), row.selected);
        // Written to hold in both kinds of build: with real images writing is allowed in all five
        // rows, with placeholders just in the three that select the simulated adapter.
        EXPECT_EQ(FirmwareMayBeWritten(), row.selected || !kFirmwareIsPlaceholder);
    }
}

} // namespace
