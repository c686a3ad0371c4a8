// The simulated adapter across runs of the program: its state in a file,
// the power-up rule, and a scenario that kills the program mid-update.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <hidapi.h>

#include "lb_protocol.h"
#include "le.h"
#include "sim.h"
#include "state_file.h"
#include "virtual_clock.h"

namespace {

constexpr uint16_t kOldBoot = 0x0201;
constexpr uint16_t kNewBoot = 0x0202;
constexpr size_t kFlagsAt = lb::kEepromSysCfgAddress + 32;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SimStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::set_time_source(&clock);
        char name[] = "/tmp/lumo-sim-state-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        path = dir + "/adapter.state";
    }
    void TearDown() override {
        close();
        sim::set_power_cut(nullptr);
        sim::reset(sim::Scenario{});
        sim::set_time_source(nullptr);
        if (!HasFailure()) {
            std::remove(path.c_str());
            std::remove((path + ".new").c_str());
            rmdir(dir.c_str());
        } else {
            std::printf("kept %s\n", dir.c_str());
        }
    }

    // A run of the program: the adapter as the scenario and the file say.
    void power_up(const std::string& extra = "") {
        close();
        sim::Scenario s;
        std::string error;
        ASSERT_TRUE(
            sim::parse_scenario("boot=0x0201;record=default;state=" + path + extra, s, error))
            << error;
        sim::reset(s);
        ASSERT_EQ(sim::state_error(), "");
        hid_device_info* list = hid_enumerate(lb::kVendorId, lb::kProductId);
        ASSERT_NE(list, nullptr);
        dev = hid_open_path(list->path);
        hid_free_enumeration(list);
        ASSERT_NE(dev, nullptr);
    }
    void close() {
        if (dev != nullptr) {
            hid_close(dev);
            dev = nullptr;
        }
    }

    int request(uint8_t command, uint8_t target, uint8_t mode, uint32_t start, uint32_t amount) {
        uint8_t r[lb::kFeatureRequestLength] = {};
        r[lb::kReqCommand] = command;
        r[lb::kMemTarget] = target;
        r[lb::kMemMode] = mode;
        lb::put_le32(&r[lb::kMemStart], start);
        lb::put_le32(&r[lb::kMemAmount], amount);
        return hid_send_feature_report(dev, r, sizeof r);
    }
    int report(uint8_t fill) {
        uint8_t r[1 + lb::kReportPayload];
        r[0] = lb::kReportId;
        std::fill(r + 1, r + sizeof r, fill);
        return hid_write(dev, r, sizeof r);
    }
    // One sector of firmware (64 reports), sent in `reports` of them.
    void write_firmware(uint8_t fill, int reports = 64) {
        ASSERT_EQ(request(lb::kCmdMemoryTransfer, lb::kMemFlashFirmware, lb::kModeWriteImage, 0, 1),
                  21);
        for (int i = 0; i < reports; ++i) {
            ASSERT_EQ(report(fill), 65);
        }
    }
    // The record's flags byte, written in place (its checksum aside).
    void write_flags(uint8_t flags) {
        auto record = sim::eeprom();
        record[kFlagsAt] = flags;
        ASSERT_EQ(request(lb::kCmdMemoryTransfer, lb::kMemEeprom, lb::kModeWrite,
                          lb::kEepromSysCfgAddress, 64),
                  21);
        uint8_t r[65] = {lb::kReportId};
        std::copy_n(&record[lb::kEepromSysCfgAddress], 64, r + 1);
        ASSERT_EQ(hid_write(dev, r, sizeof r), 65);
    }

    lumo_test::VirtualClock clock;
    std::string dir, path;
    hid_device* dev = nullptr;
};

TEST_F(SimStateTest, WhatAnAdapterHoldsOutlastsTheRun) {
    power_up();
    write_firmware(0x5A);
    write_flags(0x80);
    const auto eeprom = sim::eeprom();
    const auto flash = sim::flash();

    power_up("");
    EXPECT_EQ(sim::eeprom(), eeprom);
    EXPECT_EQ(sim::flash(), flash);
    EXPECT_EQ(sim::flash()[4095], 0x5A);
    EXPECT_EQ(sim::flash()[4096], 0xFF);
    EXPECT_EQ(sim::boot_version(), kOldBoot) << "no mark: the bootloader stays";
    EXPECT_TRUE(sim::installed_bootloader().empty());

    power_up(";boot=0x0300;record=erased");
    EXPECT_EQ(sim::eeprom(), eeprom) << "the file, not the scenario, says what the adapter holds";
    EXPECT_EQ(sim::boot_version(), kOldBoot);
}

// A marked record and a whole firmware write in flash: power-up installs
// that image as the bootloader, as a restart does; without the mark, or with
// the image cut short, nothing is installed.
TEST_F(SimStateTest, PowerUpRule) {
    struct Case {
        const char* name;
        uint8_t flags;
        int reports;
        bool installs;
    };
    const Case cases[] = {
        {"marked, whole image", 0x83, 64, true},
        {"one mark bit only", 0x01, 64, false},
        {"no mark", 0x80, 64, false},
        {"marked, image cut short", 0x03, 63, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        power_up();
        write_firmware(0xB1, c.reports);
        write_flags(c.flags);
        EXPECT_EQ(sim::boot_version(), kOldBoot) << "not before a power cycle";

        power_up();
        EXPECT_EQ(sim::boot_version(), c.installs ? kNewBoot : kOldBoot);
        const auto installed = sim::installed_bootloader();
        if (c.installs) {
            ASSERT_EQ(installed.size(), 4096u);
            EXPECT_EQ(installed.front(), 0xB1);
        } else {
            EXPECT_TRUE(installed.empty());
        }
        close();
        EXPECT_EQ(read_file(path).find("boot_version=514\n") != std::string::npos, c.installs)
            << "the file holds the version power-up installed";
    }
}

// The file is never written in place: each change replaces it whole, so a
// program killed while it writes leaves the old file, which still reads.
TEST_F(SimStateTest, TheFileIsReplacedWholeNeverTorn) {
    power_up();
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::ifstream old_file(path, std::ios::binary); // open across the change
    const std::string old_text = read_file(path);

    write_firmware(0x77, 1);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    const std::string still_old{std::istreambuf_iterator<char>(old_file),
                                std::istreambuf_iterator<char>()};
    EXPECT_EQ(still_old, old_text) << "the file a reader held changed under it";
    EXPECT_FALSE(sim::file_exists(path + ".new")) << "the temporary file was left";

    // A kill during the temporary file's writing leaves it torn; the next
    // run reads the whole file beside it.
    std::ofstream(path + ".new") << "lumo-sim-state 1\nadapters=1\nboot_ver";
    power_up();
    EXPECT_EQ(sim::flash()[0], 0x77);
}

TEST_F(SimStateTest, AFileThatIsNotWholeIsRefused) {
    power_up();
    write_firmware(0x11);
    close();
    const std::string text = read_file(path);
    const std::string bad[] = {
        text.substr(0, text.size() - 4),     // cut before its end
        text.substr(0, text.find("flash=")), // cut at a line
        "not a state file\n",
        std::string(text).replace(text.find("eeprom=") + 7, 1, "g"), // not hex
    };
    for (const std::string& content : bad) {
        std::ofstream(path, std::ios::trunc | std::ios::binary) << content;
        std::vector<sim::LastingState> read;
        std::string error;
        EXPECT_FALSE(sim::read_state_file(path, read, error)) << content.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
    std::vector<sim::LastingState> read;
    std::string error;
    EXPECT_TRUE(sim::read_state_file(path, read, error)) << error;
}

// kill=TARGET:N fires right after the N-th exchange of that kind, not the
// exchanges of another kind, and after the state holds that exchange.
TEST_F(SimStateTest, KillCountsTheExchangesOfItsKind) {
    std::vector<int> killed_in; // the report under way at each kill
    std::string saved_at_kill;
    int reports_done = 0;
    sim::set_power_cut([&] {
        killed_in.push_back(reports_done + 1);
        saved_at_kill = read_file(path);
    });
    power_up(";kill=fw_data:3");
    write_flags(0x80); // an EEPROM data report: another kind
    ASSERT_EQ(request(lb::kCmdMemoryTransfer, lb::kMemFlashFirmware, lb::kModeWriteImage, 0, 1),
              21);
    for (uint8_t fill = 1; fill <= 5; ++fill) {
        ASSERT_EQ(report(fill), 65);
        ++reports_done;
    }
    EXPECT_EQ(killed_in, std::vector<int>{3});
    std::string expected = "flash=";
    for (const char digit : {'1', '2', '3'}) {
        for (int i = 0; i < 64; ++i) {
            expected += std::string("0") + digit;
        }
    }
    EXPECT_NE(saved_at_kill.find(expected + "\n"), std::string::npos)
        << "the state saved before the kill lacks the third report";
}

TEST_F(SimStateTest, KillEndsTheProgramWithTheStateSaved) {
    GTEST_FLAG_SET(death_test_style, "fast"); // the child shares the fixture's folder
    const auto run = [&] {
        power_up(";kill=eeprom_data:1");
        write_flags(0x83);
        std::exit(0); // not reached when the kill works
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGKILL), "");
    power_up();
    EXPECT_EQ(sim::eeprom()[kFlagsAt], 0x83) << "the killing exchange is in the saved state";
}

// A power cut while the adapter writes a record tears it: the head of the
// report in, the rest as before, and that is what the next power-up finds.
// Only the report the kill comes at is torn.
TEST_F(SimStateTest, APowerCutTearsTheRecordBeingWritten) {
    for (const int tear : {0, 1, 20, 32, 33, 63}) {
        SCOPED_TRACE(tear);
        std::remove(path.c_str());
        int cuts = 0;
        sim::set_power_cut([&] { ++cuts; });
        power_up(";kill=eeprom_data:2;tear_bytes=" + std::to_string(tear));
        const auto before = sim::eeprom();
        // The first record write is whole; the second, of new bytes all
        // through, is torn.
        write_flags(0x80);
        EXPECT_EQ(cuts, 0);
        auto record = sim::eeprom();
        std::array<uint8_t, 64> fresh;
        for (size_t i = 0; i < fresh.size(); ++i) {
            fresh[i] = static_cast<uint8_t>(0xA0 + i);
        }
        ASSERT_EQ(request(lb::kCmdMemoryTransfer, lb::kMemEeprom, lb::kModeWrite,
                          lb::kEepromSysCfgAddress, 64),
                  21);
        uint8_t r[65] = {lb::kReportId};
        std::copy(fresh.begin(), fresh.end(), r + 1);
        ASSERT_EQ(hid_write(dev, r, sizeof r), 65);
        EXPECT_EQ(cuts, 1);
        const size_t arrived = tear == 0 ? 64 : static_cast<size_t>(tear);
        std::copy_n(fresh.begin(), arrived, &record[lb::kEepromSysCfgAddress]);
        EXPECT_EQ(record[kFlagsAt], arrived > 32 ? fresh[32] : 0x80);
        power_up();
        EXPECT_EQ(sim::eeprom(), record) << "the torn record outlasts the cut";
        EXPECT_NE(sim::eeprom(), before);
        sim::set_power_cut(nullptr);
    }
}

} // namespace
