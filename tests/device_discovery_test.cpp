// Discovery, safe reconnection and reboot-and-reconnect, in virtual time.
#include <gtest/gtest.h>

#include "lb_protocol.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;
using sim::Call;

class DiscoveryTest : public SimTest {
  protected:
    int reconnect() { return lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081); }
    int safe_reconnect() { return lb_hid_safe_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081); }
    int reboot_reconnect() {
        return lb_reboot_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081, lb::kRebootGuard);
    }
};

TEST_F(DiscoveryTest, FindsAndOpensTheAdapterAmongOtherDevices) {
    use("others=3");
    EXPECT_EQ(reconnect(), 0);
    ASSERT_NE(pHidDevice, nullptr);
    ASSERT_NE(pDevices, nullptr);
    EXPECT_EQ(pDevices->vendor_id, 0x1FC9);
    EXPECT_EQ(pDevices->product_id, 0x0081);
    EXPECT_EQ(count(Call::SetNonblocking), 1u);
    EXPECT_EQ(sim::open_handles(), 1);
}

TEST_F(DiscoveryTest, TheFirstOfTwoMatchingEntriesIsOpened) {
    use("adapters=2");
    EXPECT_EQ(reconnect(), 0);
    EXPECT_STREQ(pDevices->path, "sim:adapter:0");
    EXPECT_EQ(count(Call::Open), 1u);
}

TEST_F(DiscoveryTest, NoAdapterMeansElevenEnumerationsOverOneSecond) {
    use("adapters=0");
    const uint64_t start = clock.now_us();
    EXPECT_EQ(reconnect(), -1);
    EXPECT_EQ(count(Call::Enumerate), 11u);
    EXPECT_EQ(clock.sleeps().size(), 10u);
    EXPECT_EQ(clock.now_us() - start, 1'000'000u);
    EXPECT_EQ(pDevices, nullptr);
    EXPECT_EQ(pHidDevice, nullptr);
}

TEST_F(DiscoveryTest, AdapterListedAtTheThirdEnumeration) {
    use("fault=enumerate:fail:0:2");
    EXPECT_EQ(reconnect(), 0);
    EXPECT_EQ(count(Call::Enumerate), 3u);
    EXPECT_EQ(clock.sleeps().size(), 2u);
    EXPECT_NE(pDevices, nullptr);
    EXPECT_NE(pHidDevice, nullptr);
}

TEST_F(DiscoveryTest, ListedButNotOpenedStillCountsAsFound) {
    use("fault=open:fail");
    EXPECT_EQ(reconnect(), 0);
    EXPECT_NE(pDevices, nullptr);
    EXPECT_EQ(pHidDevice, nullptr);
    EXPECT_EQ(count(Call::SetNonblocking), 0u);
}

TEST_F(DiscoveryTest, ReconnectClosesTheOldHandleFirst) {
    ASSERT_EQ(reconnect(), 0);
    ASSERT_EQ(reconnect(), 0);
    EXPECT_EQ(sim::open_handles(), 1);
    EXPECT_EQ(count(Call::Close), 1u);
}

TEST_F(DiscoveryTest, StopRequestLeavesTheHandlesAlone) {
    ASSERT_EQ(reconnect(), 0);
    hid_device* open = pHidDevice;
    sim::clear_trace();
    thread_stop = true;
    EXPECT_EQ(reconnect(), -1);
    EXPECT_EQ(pHidDevice, open);
    EXPECT_TRUE(sim::trace().empty());
    EXPECT_EQ(safe_reconnect(), -1);
    EXPECT_TRUE(sim::trace().empty());
}

TEST_F(DiscoveryTest, StopDuringTheEnumerationPausesEndsTheSearch) {
    use("adapters=0");
    clock.on_sleep([&](uint64_t) { thread_stop = true; });
    EXPECT_EQ(reconnect(), -1);
    EXPECT_EQ(count(Call::Enumerate), 1u);
}

TEST_F(DiscoveryTest, SafeReconnectNeedsAnAnsweringAdapter) {
    // Two probes fail outright (each after the transport's 100 fetches).
    use("fault=config:fail:0:200");
    lb_cfg.bootVersion = 0x4242;
    EXPECT_EQ(safe_reconnect(), 0);
    EXPECT_EQ(count(Call::Enumerate), 3u);
    EXPECT_EQ(count(Call::Open), 3u);
    EXPECT_EQ(count(Call::Close), 2u) << "each attempt starts with a fresh close";
    EXPECT_EQ(lb_cfg.bootVersion, 0x4242) << "the probe never touches lb_cfg";

    // An adapter just back on the bus gets 100 ms before each probe.
    const auto trace = sim::trace();
    const auto sleeps = clock.sleeps();
    int probes = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].call != Call::Open) {
            continue;
        }
        size_t probe = i + 1;
        while (probe < trace.size() && trace[probe].call != Call::SendFeature) {
            ++probe;
        }
        ASSERT_LT(probe, trace.size()) << "every open is followed by a probe";
        ++probes;
        const bool paused = std::any_of(sleeps.begin(), sleeps.end(), [&](const auto& s) {
            return s.duration_us == 100'000 && s.at_us >= trace[i].time_us &&
                   s.at_us + s.duration_us <= trace[probe].time_us;
        });
        EXPECT_TRUE(paused) << "probe " << probes;
    }
    EXPECT_EQ(probes, 3);
}

TEST_F(DiscoveryTest, SafeReconnectGivesUpAfter1001Attempts) {
    use("adapters=0");
    EXPECT_EQ(safe_reconnect(), -1);
    EXPECT_EQ(count(Call::Enumerate), 1001u * 11u);
}

TEST_F(DiscoveryTest, SafeReconnectWithAnOpenThatAlwaysFails) {
    use("fault=open:fail:0:all");
    EXPECT_EQ(safe_reconnect(), -1);
    EXPECT_EQ(count(Call::Open), 1001u);
    EXPECT_EQ(count(Call::SendFeature), 0u) << "the transport refuses a null handle";
}

TEST_F(DiscoveryTest, RebootWaitsTwoSecondsThenFindsTheAdapterAgain) {
    use("reboot_ms=1500");
    ASSERT_EQ(reconnect(), 0);
    sim::clear_trace();
    clock.clear_sleeps();
    lb_cfg.bootVersion = 0x0101;
    EXPECT_EQ(reboot_reconnect(), 0);
    EXPECT_EQ(sim::reboots(), 1);
    const auto trace = sim::trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0].call, Call::SendFeature);
    EXPECT_EQ(trace[0].bytes[1], 0x04);
    const auto enumerations = calls(Call::Enumerate);
    ASSERT_FALSE(enumerations.empty());
    EXPECT_GE(enumerations[0].time_us - trace[0].time_us, 2'000'000u);
    EXPECT_EQ(lb_cfg.bootVersion, 0x0101);
    EXPECT_NE(pHidDevice, nullptr);
}

TEST_F(DiscoveryTest, SlowRebootIsWaitedFor) {
    use("reboot_ms=5000");
    ASSERT_EQ(reconnect(), 0);
    EXPECT_EQ(reboot_reconnect(), 0);
    EXPECT_GE(count(Call::Enumerate), 2u);
}

TEST_F(DiscoveryTest, AdapterThatNeverReturnsFailsTheReconnection) {
    use("no_return");
    ASSERT_EQ(reconnect(), 0);
    const uint64_t start = clock.now_us();
    EXPECT_EQ(reboot_reconnect(), -1);
    // About 17 minutes of virtual time; bounded, not endless.
    const double minutes = (clock.now_us() - start) / 60e6;
    EXPECT_GT(minutes, 16.0);
    EXPECT_LT(minutes, 18.0);
}

TEST_F(DiscoveryTest, StopDuringTheReconnectionCountsAsSuccess) {
    use("no_return");
    ASSERT_EQ(reconnect(), 0);
    int pauses = 0;
    clock.on_sleep([&](uint64_t) {
        if (++pauses == 30) {
            thread_stop = true;
        }
    });
    EXPECT_EQ(reboot_reconnect(), 0);
    clock.on_sleep(nullptr);
    EXPECT_LT(count(Call::Enumerate), 40u);
}

TEST_F(DiscoveryTest, CloseShutsHidapiDownWithOrWithoutADevice) {
    ASSERT_EQ(reconnect(), 0);
    EXPECT_EQ(lb_close(&pHidDevice), 0);
    EXPECT_EQ(pHidDevice, nullptr);
    EXPECT_EQ(sim::open_handles(), 0);
    EXPECT_NE(pDevices, nullptr) << "the list is kept";
    EXPECT_EQ(lb_close(&pHidDevice), 0);
    EXPECT_EQ(count(Call::Exit), 2u);
}

} // namespace
