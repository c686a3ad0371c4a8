// The transport's retries, pauses, stop checks and buffer handling.
#include <gtest/gtest.h>

#include <array>

#include "lb_protocol.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;
using sim::Call;

// Exercises the fetch, send and write wrappers against a simulated adapter on a virtual clock, so
// a test can count calls and measure pauses without waiting for them. SetUp opens the adapter;
// use() followed by open_adapter() swaps in a fault scenario and starts the call and sleep records
// afresh. The wrappers share the global thread_stop but differ in their limits: 100 fetches, 50
// sends, 10 writes.
class TransportTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        open_adapter();
    }
    // Makes the adapter ready to answer one fetch of the given kind.
    void prime(uint8_t command, uint8_t sectors = 1) {
        // The request goes straight to hidapi, past the wrapper's retries and pauses, and both
        // records are cleared afterwards, so the counts in a test belong to the fetch alone.
        std::array<uint8_t, 21> req{};
        req[1] = command;
        req[10] = sectors;
        ASSERT_EQ(hid_send_feature_report(pHidDevice, req.data(), req.size()), 21);
        sim::clear_trace();
        clock.clear_sleeps();
    }
};

// A fetch succeeds only when the payload is length - 1 bytes, since the length includes the report
// number: 5 fits the 4-byte checksum, 21 the 20-byte configuration.
TEST_F(TransportTest, FetchAcceptsOnlyThePayloadItsLengthCallsFor) {
    struct Case {
        uint8_t command;
        unsigned length;
        int expected;
    } cases[] = {
        {lb::kCmdFlashChecksum, 5, 4},   // checksum: 4 payload bytes
        {lb::kCmdGetConfig, 21, 20},     // configuration: 20
        {lb::kCmdFlashChecksum, 21, -1}, // a 4-byte reply never fills 20
        {lb::kCmdGetConfig, 5, -1},      // nor a 20-byte reply 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " length " << c.length);
        prime(c.command);
        std::array<uint8_t, 65> buf;
        // 0xAB marks untouched bytes. hidapi is asked for 21 bytes even when the caller gives 5,
        // so bytes 5 to 20 would lose the mark if the whole reply were copied out.
        buf.fill(0xAB);
        buf[0] = 0;
        EXPECT_EQ(my_hid_get_feature_report(pHidDevice, buf.data(), c.length), c.expected);
        const auto gets = calls(Call::GetFeature);
        ASSERT_FALSE(gets.empty());
        EXPECT_EQ(gets[0].length, 21u) << "short fetches still ask hidapi for 21 bytes";
        if (c.expected < 0) {
            EXPECT_EQ(gets.size(), 100u);
            EXPECT_EQ(buf[1], 0xAB) << "a failed fetch leaves the buffer alone";
        }
        for (size_t i = c.length; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], 0xAB) << "byte " << i << " lies past the caller's length";
        }
    }
}

TEST_F(TransportTest, FetchOfEepromDataNeedsAll64Bytes) {
    std::array<uint8_t, 21> req{};
    req[1] = lb::kCmdMemoryTransfer;
    req[2] = lb::kLenMemoryTransfer;
    req[6] = lb::kMemEeprom;
    // Byte 7 and the address stay zero, so this reads 64 bytes from address 0. The result of 64
    // below leaves out the report number at the front of the 65.
    req[14] = 64;
    ASSERT_EQ(hid_send_feature_report(pHidDevice, req.data(), req.size()), 21);
    std::array<uint8_t, 65> buf{};
    EXPECT_EQ(my_hid_get_feature_report(pHidDevice, buf.data(), 65), 64);
    EXPECT_EQ(calls(Call::GetFeature).back().length, 65u);
}

TEST_F(TransportTest, FetchAboveTheCopyOrWithoutBufferNeverReachesHidapi) {
    // Larger than the 257 asked for, so the refusal tests the wrapper's own limit and the call
    // would not overrun this buffer.
    std::array<uint8_t, 300> buf{};
    EXPECT_EQ(my_hid_get_feature_report(pHidDevice, buf.data(), 257), -1);
    EXPECT_EQ(my_hid_get_feature_report(pHidDevice, nullptr, 21), -1);
    EXPECT_EQ(my_hid_get_feature_report(nullptr, buf.data(), 21), -1);
    EXPECT_EQ(my_hid_get_feature_report(pHidDevice, buf.data(), 0), -1);
    EXPECT_EQ(count(Call::GetFeature), 0u);
}

TEST_F(TransportTest, FailingFetchRetries100TimesTenMillisecondsApart) {
    use("fault=get:fail:0:all");
    open_adapter();
    prime(lb::kCmdGetConfig);
    std::array<uint8_t, 21> buf{};
    EXPECT_EQ(my_hid_get_feature_report(pHidDevice, buf.data(), 21), -1);
    EXPECT_EQ(count(Call::GetFeature), 100u);
    const auto sleeps = clock.sleeps();
    // Unlike a failed write or send, a failed fetch is tried again. The pause follows the last
    // attempt too, so giving up takes 100 x 10 ms = 1 s.
    ASSERT_EQ(sleeps.size(), 100u);
    for (const auto& s : sleeps) {
        EXPECT_EQ(s.duration_us, 10000u);
    }
}

TEST_F(TransportTest, FetchSucceedsAfterShortAndLongReplies) {
    // Two short replies and one long one use up three attempts; the fourth succeeds after 3 x 10
    // ms, all on the single request sent by prime().
    use("fault=checksum:short:0:2;fault=checksum:long:0:1");
    open_adapter();
    prime(lb::kCmdFlashChecksum);
    std::array<uint8_t, 5> buf{};
    EXPECT_EQ(my_hid_get_feature_report(pHidDevice, buf.data(), 5), 4);
    EXPECT_EQ(count(Call::GetFeature), 4u);
    EXPECT_EQ(slept_us(), 30000u);
}

TEST_F(TransportTest, WriteEndsAtOnceOnAnErrorAndRetriesShortWrites) {
    std::array<uint8_t, 65> report{};
    // Success is 0 here, not the byte count that a send returns.
    EXPECT_EQ(my_hid_write(pHidDevice, report.data(), 65), 0);
    EXPECT_EQ(count(Call::Write), 1u);
    EXPECT_TRUE(clock.sleeps().empty()) << "a write that went through makes no pause";

    use("fault=write:fail");
    open_adapter();
    EXPECT_EQ(my_hid_write(pHidDevice, report.data(), 65), -1);
    EXPECT_EQ(count(Call::Write), 1u);

    use("fault=write:short:0:all");
    open_adapter();
    EXPECT_EQ(my_hid_write(pHidDevice, report.data(), 65), -1);
    EXPECT_EQ(count(Call::Write), 10u);
    EXPECT_EQ(slept_us(), 10 * 5000u) << "5 ms after every short write, the last included";

    use("fault=write:short:0:3");
    open_adapter();
    EXPECT_EQ(my_hid_write(pHidDevice, report.data(), 65), 0);
    EXPECT_EQ(count(Call::Write), 4u);
    EXPECT_EQ(slept_us(), 3 * 5000u) << "a pause after each short write, none after the full one";
}

TEST_F(TransportTest, WriteThatStallsIsBoundedAndFails) {
    use("fault=write:stall");
    open_adapter();
    std::array<uint8_t, 65> report{};
    const uint64_t before = clock.now_us();
    EXPECT_EQ(my_hid_write(pHidDevice, report.data(), 65), -1);
    // A stall ends the write like an error, not like a short count, so its waiting time is not
    // multiplied by ten attempts.
    EXPECT_EQ(count(Call::Write), 1u);
    EXPECT_LE(clock.now_us() - before, 10'000'000u);
}

TEST_F(TransportTest, SendRetries50TimesOnAWrongCount) {
    use("fault=send:short:0:all");
    open_adapter();
    std::array<uint8_t, 21> req{};
    EXPECT_EQ(my_hid_send_feature_report(pHidDevice, req.data(), 21), -1);
    EXPECT_EQ(count(Call::SendFeature), 50u);
    const auto sleeps = clock.sleeps();
    // A 1 ms pause follows each of the 50 wrong counts, and the closing 2 ms pause comes even
    // after the last failure: 52 ms in all.
    ASSERT_EQ(sleeps.size(), 51u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(sleeps[i].duration_us, 1000u);
    }
    EXPECT_EQ(sleeps[50].duration_us, 2000u);
}

TEST_F(TransportTest, SendEndsAtOnceOnAnErrorAndPausesAfterSuccess) {
    std::array<uint8_t, 21> req{};
    use("fault=send:fail");
    open_adapter();
    EXPECT_EQ(my_hid_send_feature_report(pHidDevice, req.data(), 21), -1);
    EXPECT_EQ(count(Call::SendFeature), 1u);
    EXPECT_EQ(slept_us(), 0u);

    // The fault hits only the first send, so the same open adapter accepts this one.
    clock.clear_sleeps();
    EXPECT_EQ(my_hid_send_feature_report(pHidDevice, req.data(), 21), 21);
    const auto sleeps = clock.sleeps();
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].duration_us, 2000u);
    EXPECT_GE(sleeps[0].at_us, calls(Call::SendFeature).back().time_us)
        << "the pause follows the send";
}

TEST_F(TransportTest, StopRequestRefusesEveryOperationBeforeHidapi) {
    thread_stop = true;
    std::array<uint8_t, 65> buf{};
    EXPECT_EQ(my_hid_write(pHidDevice, buf.data(), 65), -1);
    EXPECT_EQ(my_hid_send_feature_report(pHidDevice, buf.data(), 21), -1);
    EXPECT_EQ(my_hid_get_feature_report(pHidDevice, buf.data(), 21), -1);
    EXPECT_EQ(sim::trace().size(), 0u);
}

TEST_F(TransportTest, StopRequestWhileRetryingEndsAtTheNextAttempt) {
    struct Case {
        const char* scenario;
        Call call;
    } cases[] = {
        {"fault=get:fail:0:all", Call::GetFeature},
        {"fault=send:short:0:all", Call::SendFeature},
        {"fault=write:short:0:all", Call::Write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The previous case left the flag set, which would refuse the wrapper calls from the
        // start.
        thread_stop = false;
        use(c.scenario);
        open_adapter();
        int pauses = 0;
        // The flag goes up during the third pause, and the next attempt sees it before calling
        // hidapi, hence three calls in each case.
        clock.on_sleep([&](uint64_t) {
            if (++pauses == 3) {
                thread_stop = true;
            }
        });
        std::array<uint8_t, 65> buf{};
        int result = 0;
        if (c.call == Call::GetFeature) {
            result = my_hid_get_feature_report(pHidDevice, buf.data(), 21);
        } else if (c.call == Call::SendFeature) {
            result = my_hid_send_feature_report(pHidDevice, buf.data(), 21);
        } else {
            result = my_hid_write(pHidDevice, buf.data(), 65);
        }
        // The hook refers to the local pauses, so it is removed before that goes out of scope.
        clock.on_sleep(nullptr);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(count(c.call), 3u);
    }
}

TEST_F(TransportTest, NullDeviceOrReportFailsWithoutHidapi) {
    std::array<uint8_t, 65> buf{};
    EXPECT_EQ(my_hid_write(nullptr, buf.data(), 65), -1);
    EXPECT_EQ(my_hid_write(pHidDevice, nullptr, 65), -1);
    EXPECT_EQ(my_hid_send_feature_report(nullptr, buf.data(), 21), -1);
    EXPECT_EQ(my_hid_send_feature_report(pHidDevice, nullptr, 21), -1);
    EXPECT_EQ(sim::trace().size(), 0u);
}

// LB_SLEEP picks the sleep by length: 20 ms still goes to the microsecond sleep, 21 ms to the
// other one. The clock records both in microseconds.
TEST(LbSleep, TwentyMillisecondsOrLessUseTheMicrosecondSleep) {
    lumo_test::VirtualClock clock;
    lb::set_clock(&clock);
    LB_SLEEP(20);
    LB_SLEEP(21);
    LB_SLEEP(500);
    LB_SLEEP(1);
    // Has to come before the test ends, or the library would keep a pointer to the destroyed local
    // clock.
    lb::set_clock(nullptr);
    const auto s = clock.sleeps();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(s[0].microsecond_sleep);
    EXPECT_EQ(s[0].duration_us, 20000u);
    EXPECT_FALSE(s[1].microsecond_sleep);
    EXPECT_EQ(s[1].duration_us, 21000u);
    EXPECT_FALSE(s[2].microsecond_sleep);
    EXPECT_EQ(s[2].duration_us, 500000u);
    EXPECT_TRUE(s[3].microsecond_sleep);
}

} // namespace
