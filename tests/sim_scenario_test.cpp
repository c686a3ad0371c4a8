// The simulated adapter's scenario strings: what the end-to-end tests and
// `run.sh --simulated` configure it with.
#include <gtest/gtest.h>

#include "le.h"
#include "record_sum.h"
#include "sim.h"

namespace {

// Feeds semicolon-separated scenario strings to parse_scenario and checks the Scenario it fills
// in. Items are key=value pairs or bare flags, and a bare `adapter` starts a further adapter whose
// own keys follow it. all_adapters() then gives the flat list, the first adapter and its copies
// ahead of the further ones. Identity keys such as serial and app_ver land in the EEPROM image, so
// those are checked as bytes at 0x0F80. Refused strings must return false, and the last test also
// wants an error text.
TEST(Scenario, ReadsEveryKindOfKey) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario(
        "adapters=2;others=0;boot=0x0201;cfg=0;sectors=9;sector_size=4096;hw=3;no_return;"
        "bad_checksum;reboot_ms=250;unplug=fw_data:300;fault=eeprom_data:short:1:all;"
        "app_ver=0x0203;bundle=0x20300;serial=SN1",
        s, error))
        << error;
    EXPECT_EQ(s.adapters, 2);
    EXPECT_EQ(s.other_devices, 0);
    EXPECT_EQ(s.boot_version, 0x0201);
    EXPECT_EQ(s.cfg_version, 0);
    EXPECT_EQ(s.sector_count, 9);
    EXPECT_EQ(s.hw_version, 3);
    EXPECT_FALSE(s.returns_after_reboot);
    // Only a non-zero mask is required; its exact value is left open.
    EXPECT_NE(s.checksum_xor, 0u);
    // Keys ending in _ms are stored in microseconds: 250 becomes 250,000.
    EXPECT_EQ(s.reboot_delay_us, 250'000u);
    EXPECT_EQ(s.unplug_target, sim::Target::FirmwareData);
    EXPECT_EQ(s.unplug_after, 300);
    // Fatal on purpose, since faults[0] below needs an entry to exist.
    ASSERT_EQ(s.faults.size(), 1u);
    // The parts of fault= are target, mode, skip and count; here one exchange is skipped and `all`
    // is stored as -1.
    EXPECT_EQ(s.faults[0].target, sim::Target::EepromData);
    EXPECT_EQ(s.faults[0].mode, sim::FaultMode::Short);
    EXPECT_EQ(s.faults[0].skip, 1);
    EXPECT_EQ(s.faults[0].count, -1);

    // The record starts at 0x0F80; its fields are little-endian, with the checksum at offset 2,
    // the application version at 6, the bundle at 8 and the serial text at 12.
    const uint8_t* r = &s.eeprom[0x0F80];
    EXPECT_EQ(lb::get_le16(&r[0]), 0xF423);
    EXPECT_EQ(lb::get_le16(&r[6]), 0x0203);
    EXPECT_EQ(lb::get_le32(&r[8]), 0x20300u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&r[12]), "SN1");
    // Holds although the string also has bad_checksum: that key sets checksum_xor and leaves the
    // stored sum matching the bytes.
    EXPECT_EQ(lb::get_le16(&r[2]), lumo_test::record_sum(r, 59))
        << "edits keep the record's checksum right";
}

TEST(Scenario, FurtherAdaptersStartFromTheFirstAndKeepTheirOwnState) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario("adapters=2;boot=0x0201;serial=FIRST;interfaces=2;"
                                    "adapter;usb_serial=;serial=SECOND;appears_at_reboot;"
                                    "listed_first;ignores_reboot;trace=/tmp/t",
                                    s, error))
        << error;
    EXPECT_EQ(s.trace_path, "/tmp/t") << "bus keys apply wherever they stand";
    const auto all = s.all_adapters();
    // adapters=2 yields entries 0 and 1, and the `adapter` block adds entry 2.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].usb_serial, "LB0001");
    EXPECT_EQ(all[1].usb_serial, "LB0001-2") << "copies can be told apart";
    EXPECT_EQ(all[2].usb_serial, "");
    EXPECT_EQ(all[2].boot_version, 0x0201) << "inherited from the first adapter";
    EXPECT_EQ(all[2].interfaces, 2);
    EXPECT_TRUE(all[2].appears_at_reboot && all[2].listed_first && all[2].ignores_reboot);
    // Keys after `adapter` must not leak back into the first one.
    EXPECT_FALSE(all[0].appears_at_reboot || all[0].listed_first || all[0].ignores_reboot);
    EXPECT_STREQ(reinterpret_cast<const char*>(&all[0].eeprom[0x0F8C]), "FIRST");
    EXPECT_STREQ(reinterpret_cast<const char*>(&all[2].eeprom[0x0F8C]), "SECOND");
    // 0x0F82 is the sum's place, 0x0F80 + 2. Changing FIRST to SECOND alters summed bytes, so this
    // adapter's image needs a sum of its own.
    EXPECT_EQ(lb::get_le16(&all[2].eeprom[0x0F82]),
              lumo_test::record_sum(&all[2].eeprom[0x0F80], 59));
}

TEST(Scenario, RestartKeysAndABatchSharingOneUsbSerialString) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario("linger_ms=3000;usb_serial_after_reboot=;adapter;serial=OTHER;"
                                    "usb_serial_after_reboot=BOOT",
                                    s, error))
        << error;
    const auto all = s.all_adapters();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].reboot_linger_us, 3'000'000u);
    EXPECT_TRUE(all[0].usb_serial_changes_at_reboot);
    EXPECT_EQ(all[0].usb_serial_after_reboot, "");
    // Unlike the copies made by adapters=N, which get a suffix such as -2, an `adapter` block
    // leaves the string alone.
    EXPECT_EQ(all[1].usb_serial, all[0].usb_serial) << "a further adapter keeps the first's string";
    EXPECT_EQ(all[1].usb_serial_after_reboot, "BOOT");
    EXPECT_EQ(all[1].reboot_linger_us, 3'000'000u);
}

TEST(Scenario, PlugInAndUnplugKeys) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario(
        "plug_in_ms=250;adapter;unplug_when_closed;adapter;plug_in_ms=0;unplug_when_closed_ms=1500",
        s, error))
        << error;
    const auto all = s.all_adapters();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].plug_in_after_us, 250'000);
    EXPECT_FALSE(all[0].unplugged_when_closed);
    EXPECT_EQ(all[1].plug_in_after_us, 250'000) << "a further adapter starts from the first";
    EXPECT_TRUE(all[1].unplugged_when_closed);
    // The bare key means gone at once on closing; the _ms form below sets the same flag and adds a
    // delay.
    EXPECT_EQ(all[1].stays_after_closed_us, 0u);
    // Zero is a real delay that replaces the inherited 250 ms, distinct from the negative value
    // that means no plugging in.
    EXPECT_EQ(all[2].plug_in_after_us, 0);
    EXPECT_TRUE(all[2].unplugged_when_closed);
    EXPECT_EQ(all[2].stays_after_closed_us, 1'500'000u);
    sim::Scenario plain;
    ASSERT_TRUE(sim::parse_scenario("", plain, error));
    EXPECT_LT(plain.plug_in_after_us, 0) << "plugged in from the start";
    EXPECT_FALSE(plain.unplugged_when_closed);
    // A negative delay already stands for "present from the start", so the key may not supply one.
    EXPECT_FALSE(sim::parse_scenario("plug_in_ms=-1", plain, error));
    EXPECT_FALSE(sim::parse_scenario("plug_in_ms=soon", plain, error));
    EXPECT_FALSE(sim::parse_scenario("unplug_when_closed_ms=-1", plain, error));
}

TEST(Scenario, ErasedRecordByDefault) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario("", s, error));
    // ASSERT stops at the first wrong byte instead of reporting each one.
    for (uint8_t b : s.eeprom) {
        ASSERT_EQ(b, 0xFF);
    }
}

TEST(Scenario, RefusesWhatItCannotRead) {
    // Among these are an unknown key, a number one past 16 bits (0x10000), an unknown target and
    // mode, missing parts, a 17-character serial and a skip count that is no number.
    const char* bad[] = {
        "colour=blue",        "boot=0x10000",        "boot=two",
        "fault=flash:fail",   "fault=write:explode", "fault=write",
        "unplug=write",       "record=abc",          "serial=SEVENTEEN-CHARS!!",
        "fault=write:fail:x",
    };
    for (const char* text : bad) {
        // Fresh for each string, so an error left by an earlier one cannot satisfy the check
        // below.
        sim::Scenario s;
        std::string error;
        EXPECT_FALSE(sim::parse_scenario(text, s, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

} // namespace
