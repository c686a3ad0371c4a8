// The command set: request bytes, reply unpacking, the firmware stream.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "lb_protocol.h"
#include "le.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;
using sim::Call;

// Starts each test with an open adapter. Tests that pick another scenario with use() open again
// afterwards, so that pHidDevice belongs to the scenario they are about.
class CommandsTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // Several tests index the trace from 0 right after this, so opening must leave no entry in
        // it.
        open_adapter();
    }
    // Sets only the two fields the firmware writer needs for its sizes. 64 sectors of 4096 bytes
    // are 262144 bytes, so the nine-sector images below fit.
    static HIDLB_SYS_CONFIG config_4096x64() {
        HIDLB_SYS_CONFIG cfg{};
        cfg.fwSectorSize = 4096;
        cfg.fwSectorCount = 64;
        return cfg;
    }
    // Every request byte that the layout does not name must be 0.
    static void expect_unnamed_bytes_zero(const std::vector<uint8_t>& req,
                                          std::initializer_list<size_t> named) {
        // A request is the report number and 20 payload bytes. The report number, byte 0, is
        // checked as well because no caller names it. A failed ASSERT leaves only this helper, not
        // the test that called it.
        ASSERT_EQ(req.size(), 21u);
        for (size_t i = 0; i < req.size(); ++i) {
            if (std::find(named.begin(), named.end(), i) == named.end()) {
                EXPECT_EQ(req[i], 0) << "byte " << i;
            }
        }
    }
};

TEST_F(CommandsTest, ConfigurationIsUnpackedAndTheEarlierLayoutConverted) {
    // The adapter reports sector count 0x40 and size 0x1000; where it puts
    // them depends on its layout version.
    struct Case {
        const char* scenario;
        // The first two rows differ only in the layout version: with version 0 the hardware
        // version comes out as 0 although the scenario sets 7. Version 5 is read like version 1,
        // so the conversion is for 0 alone.
        uint16_t count, size;
        uint8_t hw;
    } cases[] = {
        {"cfg=1;boot=0x0202;sectors=64;sector_size=4096;hw=7", 64, 4096, 7},
        {"cfg=0;boot=0x0202;sectors=64;sector_size=4096;hw=7", 64, 4096, 0},
        {"cfg=5;boot=0x0202;sectors=9;sector_size=2048;hw=2", 9, 2048, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        use(c.scenario);
        open_adapter();
        HIDLB_SYS_CONFIG cfg{};
        // The result counts the payload without the report number.
        EXPECT_EQ(lb_get_config(pHidDevice, &cfg), 20);
        EXPECT_EQ(cfg.bootVersion, 0x0202);
        EXPECT_EQ(cfg.fwSectorCount, c.count);
        EXPECT_EQ(cfg.fwSectorSize, c.size);
        EXPECT_EQ(cfg.hwVersion, c.hw);
        const auto sends = calls(Call::SendFeature);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].bytes[1], 0x05);
        expect_unnamed_bytes_zero(sends[0].bytes, {1});
    }
}

TEST_F(CommandsTest, EarlierLayoutConversionMovesTheExactBytes) {
    // bytes 10..15 = 11 11 40 00 01 10, taken as the earlier layout and as
    // the current one. The earlier layout's sector size has a low byte that
    // is not zero, so that a conversion leaving it behind in the hardware
    // version shows.
    for (uint8_t cfg_version : {0, 1}) {
        SCOPED_TRACE(int(cfg_version));
        std::vector<uint8_t> payload(20, 0);
        payload[2] = cfg_version;
        const uint8_t tail[] = {0x11, 0x11, 0x40, 0x00, 0x01, 0x10};
        std::copy(std::begin(tail), std::end(tail), payload.begin() + 10);
        sim::set_reply_override([&](Call call, uint8_t* data, size_t length) -> int {
            if (call == Call::GetFeature) {
                // Byte 0 is the report number, so payload byte n arrives at data[n + 1], and the
                // returned length is 1 + 20.
                data[0] = 0;
                std::copy(payload.begin(), payload.end(), data + 1);
                return 21;
            }
            return call == Call::Write || call == Call::SendFeature ? int(length) : 1;
        });
        HIDLB_SYS_CONFIG cfg{};
        ASSERT_EQ(lb_get_config(pHidDevice, &cfg), 20);
        sim::set_reply_override(nullptr);
        if (cfg_version == 0) {
            // Earlier layout: bytes 12 and 13, 40 00, are the count 64; bytes 14 and 15, 01 10,
            // are the size 0x1001, low byte first.
            EXPECT_EQ(cfg.fwSectorCount, 64);
            EXPECT_EQ(cfg.fwSectorSize, 0x1001);
            EXPECT_EQ(cfg.hwVersion, 0) << "the earlier layout has no hardware version";
            EXPECT_EQ(cfg.reserved2[0], 0x10) << "byte 15 keeps what it had";
        } else {
            // Current layout, from the same bytes: 10 and 11 are the count 0x1111, 12 and 13 the
            // size 64, and 14 the hardware version 1.
            EXPECT_EQ(cfg.fwSectorCount, 0x1111);
            EXPECT_EQ(cfg.fwSectorSize, 64);
            EXPECT_EQ(cfg.hwVersion, 1);
        }
    }
}

TEST_F(CommandsTest, FailedConfigurationReadLeavesTheDestination) {
    use("fault=config:fail:0:all");
    open_adapter();
    HIDLB_SYS_CONFIG cfg{};
    // A marker value: if the failed call copied a partial or cleared result, it would be gone.
    cfg.bootVersion = 0x1234;
    EXPECT_LT(lb_get_config(pHidDevice, &cfg), 0);
    EXPECT_EQ(cfg.bootVersion, 0x1234);
}

TEST_F(CommandsTest, FirmwareWriteSendsOneRequestThenEveryPacketInOrder) {
    std::vector<uint8_t> image(9 * 4096);
    // The values run from 0 to 255 and start again, so neighbouring packets differ and two swapped
    // ones would show.
    std::iota(image.begin(), image.end(), 0);
    const HIDLB_SYS_CONFIG cfg = config_4096x64();
    EXPECT_EQ(lb_write_user_fw(pHidDevice, image.data(), &cfg, 9, 1), 0);

    const auto trace = sim::trace();
    // One request, then 9 * 4096 / 64 = 576 packets.
    ASSERT_EQ(trace.size(), 1u + 576u);
    const auto& req = trace[0].bytes;
    EXPECT_EQ(trace[0].call, Call::SendFeature);
    EXPECT_EQ(req[1], 0x02);
    EXPECT_EQ(req[2], 0x10);
    EXPECT_EQ(req[6], 1) << "flash firmware area";
    EXPECT_EQ(req[7], 3) << "write with the image flag";
    EXPECT_EQ(lb::get_le32(&req[10]), 0u);
    EXPECT_EQ(lb::get_le32(&req[14]), 9u);
    // The count 9 fits in byte 14, so 15 to 17 have to be 0, as do bytes 10 to 13, which hold the
    // start 0.
    expect_unnamed_bytes_zero(req, {1, 2, 6, 7, 14});
    for (size_t i = 1; i < trace.size(); ++i) {
        ASSERT_EQ(trace[i].call, Call::Write);
        // The report number and 64 image bytes. Entry i carries packet i - 1, because entry 0 is
        // the request.
        ASSERT_EQ(trace[i].bytes.size(), 65u);
        ASSERT_EQ(trace[i].bytes[0], 0);
        ASSERT_TRUE(std::equal(trace[i].bytes.begin() + 1, trace[i].bytes.end(),
                               image.begin() + (i - 1) * 64))
            << "packet " << i - 1;
    }
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sim::flash().begin()));
}

// Without the image flag the mode byte is 1, where the test above gets 3.
TEST_F(CommandsTest, FirmwareWriteModeFollowsTheImageFlag) {
    std::vector<uint8_t> image(4096, 0x42);
    const HIDLB_SYS_CONFIG cfg = config_4096x64();
    EXPECT_EQ(lb_write_user_fw(pHidDevice, image.data(), &cfg, 1, 0), 0);
    EXPECT_EQ(calls(Call::SendFeature)[0].bytes[7], 1);
}

TEST_F(CommandsTest, FirmwareWriteOfNoSectorsSendsOnlyTheRequest) {
    const HIDLB_SYS_CONFIG cfg = config_4096x64();
    // A null image is allowed here because with no sectors there is no packet to read from it.
    EXPECT_EQ(lb_write_user_fw(pHidDevice, nullptr, &cfg, 0, 1), 0);
    EXPECT_EQ(count(Call::SendFeature), 1u);
    EXPECT_EQ(count(Call::Write), 0u);
}

TEST_F(CommandsTest, FirmwareWriteStopsAtTheFirstFailingPacket) {
    use("fault=fw_data:fail:100");
    open_adapter();
    std::vector<uint8_t> image(9 * 4096, 0x11);
    const HIDLB_SYS_CONFIG cfg = config_4096x64();
    EXPECT_LT(lb_write_user_fw(pHidDevice, image.data(), &cfg, 9, 1), 0);
    // The first 100 packets pass and the next one fails. It is in the trace too, hence 101, and
    // none of the remaining 475 follows.
    EXPECT_EQ(count(Call::Write), 101u);
}

TEST_F(CommandsTest, FirmwareWriteHonoursAStopBetweenSectors) {
    std::vector<uint8_t> image(9 * 4096, 0x11);
    const HIDLB_SYS_CONFIG cfg = config_4096x64();
    // The stop is there before the first sector, so no packet goes out and the writer returns -1.
    thread_stop = true;
    EXPECT_EQ(lb_write_user_fw(pHidDevice, image.data(), &cfg, 9, 1), -1);
    EXPECT_EQ(count(Call::Write), 0u);
}

TEST_F(CommandsTest, ChecksumRequestAndLittleEndianReply) {
    std::vector<uint8_t> image(9 * 4096);
    std::iota(image.begin(), image.end(), 7);
    const HIDLB_SYS_CONFIG cfg = config_4096x64();
    ASSERT_EQ(lb_write_user_fw(pHidDevice, image.data(), &cfg, 9, 1), 0);
    // Drops the firmware write's calls, so that index 0 below is the checksum's own request and
    // reply.
    sim::clear_trace();

    uint32_t sum = 0;
    EXPECT_EQ(lb_get_chksum(pHidDevice, &sum, &cfg, 9), 4);
    EXPECT_EQ(sum, sim::flash_checksum(image.data(), image.size()));
    const auto req = calls(Call::SendFeature)[0].bytes;
    EXPECT_EQ(req[1], 0x06);
    EXPECT_EQ(req[2], 0x0C);
    // The sector count goes out in four bytes, lowest first.
    EXPECT_EQ(std::vector<uint8_t>(req.begin() + 10, req.begin() + 14),
              (std::vector<uint8_t>{9, 0, 0, 0}));
    expect_unnamed_bytes_zero(req, {1, 2, 10});
    const auto reply = calls(Call::GetFeature)[0].bytes;
    // Put together by hand from the raw reply, so that the byte order is checked without the
    // library's own helper.
    EXPECT_EQ(sum, uint32_t(reply[1]) | uint32_t(reply[2]) << 8 | uint32_t(reply[3]) << 16 |
                       uint32_t(reply[4]) << 24)
        << "byte 1 is the lowest";
}

TEST_F(CommandsTest, FailedChecksumLeavesTheDestination) {
    use("fault=checksum:short:0:all");
    open_adapter();
    const HIDLB_SYS_CONFIG cfg = config_4096x64();
    // The marker must survive a reply that is too short to hold a sum.
    uint32_t sum = 0xDEADBEEF;
    EXPECT_LT(lb_get_chksum(pHidDevice, &sum, &cfg, 3), 0);
    EXPECT_EQ(sum, 0xDEADBEEFu);
}

// A result of 0 says nothing about whether the adapter restarts: a failed send and a null handle
// give it too. The caller needs other evidence, such as an old handle that stops answering.
TEST_F(CommandsTest, RebootCarriesTheGuardAndAlwaysReportsSuccess) {
    EXPECT_EQ(lb_reboot(pHidDevice, lb::kRebootGuard), 0);
    const auto req = calls(Call::SendFeature)[0].bytes;
    EXPECT_EQ(req[1], 0x04);
    EXPECT_EQ(req[2], 0x09);
    EXPECT_EQ(lb::get_le32(&req[6]), lb::kRebootGuard);
    EXPECT_EQ(req[10], 3);
    expect_unnamed_bytes_zero(req, {1, 2, 6, 7, 8, 9, 10});
    EXPECT_EQ(sim::reboots(), 1);

    use("fault=send:fail:0:all");
    open_adapter();
    EXPECT_EQ(lb_reboot(pHidDevice, lb::kRebootGuard), 0);
    EXPECT_EQ(lb_reboot(nullptr, lb::kRebootGuard), 0);
    EXPECT_EQ(sim::reboots(), 0);
}

TEST_F(CommandsTest, AdapterIgnoresARebootWithTheWrongGuard) {
    // One flipped bit in the guard is enough for the adapter to stay up, and the result does not
    // tell.
    EXPECT_EQ(lb_reboot(pHidDevice, lb::kRebootGuard ^ 1), 0);
    EXPECT_EQ(sim::reboots(), 0);
}

} // namespace
