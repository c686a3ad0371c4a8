// The recording of an adapter's session: one line per hidapi call, in the
// format docs/development.md describes, image bytes summarised, strings of
// the adapter escaped, other devices without their details, the times in
// the library's clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lb_protocol.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;

// Records library calls on the simulated adapter into a temporary file, then reads the file back
// and compares it line by line. A test selects its scenario with use(), begins with start(),
// drives the library and calls lb_record_stop before it looks at lines() or calls(), because
// stopping adds the end line and reports write errors. The header's program, version and platform
// are the strings start() passes in.
constexpr char kHeader[] = "lumo-update-recording 1 program=test version=9.8.7 platform=nowhere";

class RecordTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // The test's name keeps tests of this suite that run side by side in separate processes
        // from writing to one file.
        path = (std::filesystem::temp_directory_path() /
                ("lumo-record-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt"))
                   .string();
    }
    void TearDown() override {
        lb_record_stop(); // a test that failed half-way leaves none running
        std::remove(path.c_str());
        SimTest::TearDown();
    }

    // A failed ASSERT leaves just this helper: the test is marked as failed but goes on with its
    // next statement.
    void start() { ASSERT_EQ(lb_record_start(path.c_str(), "test", "9.8.7", "nowhere"), 0); }

    std::vector<std::string> lines() const {
        // Binary mode keeps line endings untranslated, so a stray carriage return would show up in
        // the comparisons.
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    // The lines of one call, without their number and times.
    std::vector<std::string> calls(const std::string& call) const {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            std::istringstream words(line);
            std::string number, t, dt, name;
            // For "1 3.000 0.000 enumerate vid=1fc9" the fourth word is the call. The header's
            // fourth word is version=9.8.7, so it matches no call name.
            words >> number >> t >> dt >> name;
            if (name == call) {
                std::string rest;
                std::getline(words, rest);
                // The rest still begins with the separating space, which is cut off. A line such
                // as end has nothing after its name, and substr(1) on an empty string would throw.
                out.push_back(rest.empty() ? "" : rest.substr(1));
            }
        }
        return out;
    }

    void open_recorded() {
        ASSERT_EQ(lb_hid_reconnect(&pDevices, &pHidDevice, lb::kVendorId, lb::kProductId), 0);
        ASSERT_NE(pHidDevice, nullptr);
    }

    std::string path;
};

// Lower case, two digits a byte, as the recording writes its data. In another form the search for
// leaked image bytes would find nothing and prove nothing.
std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

TEST_F(RecordTest, EachCallIsOneLineWithItsArgumentsAndResult) {
    use("record=default;serial=LB2412345678");
    start();
    lb_hid_init();
    open_recorded();
    HIDLB_SYS_CONFIG cfg{};
    ASSERT_EQ(lb_get_config(pHidDevice, &cfg), 20);
    // Three bytes do not fill a report: the write line must show the id byte 00, these three and
    // 61 bytes of ff, 65 in all.
    const uint8_t record[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(lb_write_eeprom(pHidDevice, record, 0x100, sizeof record), 0);
    lb_close(&pHidDevice);
    ASSERT_EQ(lb_record_stop(), 0);

    const std::vector<std::string> all = lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front(), kHeader);
    EXPECT_EQ(calls("init"), std::vector<std::string>{"result=0"});
    EXPECT_EQ(calls("enumerate"), std::vector<std::string>{"vid=1fc9 pid=0081 entries=1"});
    // The serial given in the scenario does not appear here; the listing has its own, LB0001.
    EXPECT_EQ(calls("entry"),
              std::vector<std::string>{"path=sim:adapter:0:0 vid=1fc9 pid=0081 serial=LB0001 "
                                       "release=0100 manufacturer=Lumo product=Lumo%20Bridge "
                                       "usage_page=ff00 usage=0001 interface=0 bus=1"});
    EXPECT_EQ(calls("open"), std::vector<std::string>{"path=sim:adapter:0:0 handle=1"});
    EXPECT_EQ(calls("set_nonblocking"), std::vector<std::string>{"handle=1 value=1 result=0"});
    const std::vector<std::string> sends = calls("send");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0],
              "handle=1 length=21 result=21 data=000500000000000000000000000000000000000000");
    EXPECT_EQ(calls("get").at(0).substr(0, 46), "handle=1 id=00 length=21 result=21 data=000202");
    // The EEPROM's data is the adapter's: written as it went, padded.
    EXPECT_EQ(calls("write"),
              std::vector<std::string>{"handle=1 length=65 result=65 data=00112233" +
                                       std::string(61 * 2, 'f')});
    EXPECT_EQ(calls("close"), std::vector<std::string>{"handle=1"});
    EXPECT_EQ(calls("exit"), std::vector<std::string>{"result=0"});
    EXPECT_EQ(calls("end"), std::vector<std::string>{""});
    // Numbered one after another from 1; the entry shares its listing's number.
    for (size_t i = 1; i < all.size(); ++i) {
        const long number = std::stol(all[i]);
        const bool entry = all[i].find(" entry ") != std::string::npos;
        // Here init is 1, enumerate 2 and its entry at index 3 also 2. From index 4 on the number
        // is therefore one behind the index: open is 3.
        EXPECT_EQ(number, entry ? static_cast<long>(i) - 1 : static_cast<long>(i) - (i > 3))
            << all[i];
    }
}

TEST_F(RecordTest, ImageReportsAreTheirChecksumsAndTheStreamsLengthAndChecksum) {
    use("record=default;sectors=2");
    start();
    open_recorded();
    HIDLB_SYS_CONFIG cfg{};
    cfg.fwSectorSize = 4096;
    cfg.fwSectorCount = 2;
    std::vector<uint8_t> image(2 * 4096);
    for (size_t i = 0; i < image.size(); ++i) {
        // i * 7 alone repeats after 256 bytes; adding i / 251 breaks that, so byte 0 is 0 and byte
        // 256 is 1. Reports then differ, and one put in the wrong place changes the stream's
        // checksum.
        image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    ASSERT_EQ(lb_write_user_fw(pHidDevice, image.data(), &cfg, 2, 1), 0);
    // The stream ends with the next request: a record's data is written again.
    const uint8_t record[64] = {0x5A};
    ASSERT_EQ(lb_write_eeprom(pHidDevice, record, 0x0F80, sizeof record), 0);
    ASSERT_EQ(lb_record_stop(), 0);

    const std::vector<std::string> writes = calls("write");
    // Two sectors of 4096 bytes make 128 reports of 64 bytes, and the EEPROM write is one more.
    ASSERT_EQ(writes.size(), 2u * 64 + 1);
    const uint32_t whole = sim::flash_checksum(image.data(), image.size());
    char last[128];
    std::snprintf(last, sizeof last,
                  "handle=1 length=65 result=65 report_crc=%08x stream_bytes=8192 stream_crc=%08x",
                  sim::flash_checksum(&image[8192 - 64], 64), whole);
    EXPECT_EQ(writes[127], last);
    // After the first report the stream consists of that report alone, so both checksums are
    // equal. They cover the 64 data bytes without the report id.
    char first[128];
    std::snprintf(first, sizeof first,
                  "handle=1 length=65 result=65 report_crc=%08x stream_bytes=64 stream_crc=%08x",
                  sim::flash_checksum(image.data(), 64), sim::flash_checksum(image.data(), 64));
    EXPECT_EQ(writes[0], first);
    EXPECT_EQ(writes[128].substr(0, 40), "handle=1 length=65 result=65 data=005a00");
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searches the whole file, not just the write lines. Steps of 8 are enough: a run of 15 or
    // more image bytes written out in hex contains one of these aligned pieces.
    for (size_t at = 0; at + 8 <= image.size(); at += 8) {
        ASSERT_EQ(text.find(hex(&image[at], 8)), std::string::npos) << "image bytes at " << at;
    }
}

TEST_F(RecordTest, AReportTheAdapterDidNotTakeWholeLeavesTheStreamAsItWas) {
    use("record=default;sectors=1;fault=fw_data:short:1");
    start();
    open_recorded();
    HIDLB_SYS_CONFIG cfg{};
    cfg.fwSectorSize = 4096;
    std::vector<uint8_t> image(4096, 0x42);
    ASSERT_EQ(lb_write_user_fw(pHidDevice, image.data(), &cfg, 1, 0), 0);
    ASSERT_EQ(lb_record_stop(), 0);
    const std::vector<std::string> writes = calls("write");
    ASSERT_EQ(writes.size(), 65u); // the second report written twice
    // The adapter took 64 of the 65 bytes, so the stream stays at the first report's 64 bytes, and
    // the repeat brings it to 128. The space ending each pattern keeps 64 from matching a longer
    // number.
    EXPECT_NE(writes[1].find("result=64 "), std::string::npos) << writes[1];
    EXPECT_NE(writes[1].find("stream_bytes=64 "), std::string::npos) << writes[1];
    EXPECT_NE(writes[2].find("result=65 "), std::string::npos) << writes[2];
    EXPECT_NE(writes[2].find("stream_bytes=128 "), std::string::npos) << writes[2];
    // The final checksum equals that of the 4096 image bytes, which shows that the repeated report
    // was counted once.
    EXPECT_NE(writes[64].find("stream_crc=" +
                              [&] {
                                  char word[9];
                                  std::snprintf(word, sizeof word, "%08x",
                                                sim::flash_checksum(image.data(), image.size()));
                                  return std::string(word);
                              }()),
              std::string::npos)
        << writes[64];
}

TEST_F(RecordTest, TheAdaptersStringsAreEscapedAndOtherDevicesShowNothing) {
    // A space would split the field and a bare percent sign would be read as an escape, so both
    // are escaped, as is the control byte 7f.
    use("record=default;others=2;usb_serial=A B%\x7f");
    start();
    // Zero for vendor and product matches any device, which brings the two others into the
    // listing. They count among its 3 entries even though their details are withheld.
    hid_device_info* all = lb_hid_enumerate(0, 0);
    lb_hid_free_enumeration(all);
    ASSERT_EQ(lb_record_stop(), 0);
    const std::vector<std::string> entries = calls("entry");
    ASSERT_EQ(entries.size(), 3u);
    // In port order: the other devices are on a bus after the adapter's.
    EXPECT_NE(entries[0].find(" serial=A%20B%25%7f "), std::string::npos) << entries[0];
    EXPECT_EQ(entries[1], "other");
    EXPECT_EQ(entries[2], "other");
    EXPECT_EQ(calls("enumerate"), std::vector<std::string>{"vid=0000 pid=0000 entries=3"});
}

TEST_F(RecordTest, TimesAreMillisecondsOfTheLibrarysClock) {
    use("record=default;latency_us=1500");
    clock.sleep_ms(7); // before the recording: not counted
    start();
    clock.sleep_ms(3);
    open_recorded();
    ASSERT_EQ(lb_record_stop(), 0);
    const std::vector<std::string> all = lines();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[1].substr(0, 30), "1 3.000 0.000 enumerate vid=1f");
    EXPECT_EQ(all[3].substr(0, 20), "2 3.000 1.500 open p");
}

TEST_F(RecordTest, OnlyOneRecordingAtATimeAndNothingAfterItsEnd) {
    EXPECT_EQ(lb_record_stop(), -1) << "none runs";
    // The directory does not exist, so the file cannot be opened. The failed start must leave no
    // recording running, or the start() below would be refused.
    EXPECT_EQ(lb_record_start((path + ".missing/x").c_str(), "t", "1", "p"), -1);
    start();
    // The refused second start names the same file and must leave it as it is: the line count at
    // the end would show a lost or repeated header.
    EXPECT_EQ(lb_record_start(path.c_str(), "t", "1", "p"), -1);
    lb_hid_init();
    ASSERT_EQ(lb_record_stop(), 0);
    lb_hid_init();
    EXPECT_EQ(lines().size(), 3u) << "header, init, end";
}

TEST_F(RecordTest, AFailedWriteIsReportedAtTheEnd) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // Opening /dev/full succeeds and writing to it fails for lack of space, so the start returns 0
    // and the error has to be kept until the stop. TearDown removes path, which this test never
    // creates.
    ASSERT_EQ(lb_record_start("/dev/full", "t", "1", "p"), 0);
    lb_hid_init();
    EXPECT_EQ(lb_record_stop(), -1);
}

} // namespace
