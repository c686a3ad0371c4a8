// The few tests that run in real time: they prove the product's pauses are
// real sleeps of the length asked for. Lower bounds only; how much longer a
// loaded machine takes is no fault.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lbMain.h"
#include "lb_clock.h"
#include "sim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passes every pause on to the real clock and notes which sleep it used.
class RecordingRealClock final : public lb::Clock {
  public:
    explicit RecordingRealClock(lb::Clock& real) : real_(real) {}
    void sleep_ms(unsigned ms) override {
        ++ms_calls;
        real_.sleep_ms(ms);
    }
    void sleep_us(unsigned us) override {
        ++us_calls;
        real_.sleep_us(us);
    }
    uint64_t now_us() override { return real_.now_us(); }
    int ms_calls = 0;
    int us_calls = 0;

  private:
    lb::Clock& real_;
};

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(RealTime, LbSleepTakesItsTimeThroughBothSleeps) {
    struct Case {
        unsigned ms;
        bool microsecond_sleep;
    } cases[] = {{20, true}, {21, false}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        RecordingRealClock recorder(lb::clock());
        lb::set_clock(&recorder);
        const auto start = Clock::now();
        LB_SLEEP(c.ms);
        const double took = elapsed_ms(start);
        lb::set_clock(nullptr);
        EXPECT_GE(took, c.ms);
        EXPECT_EQ(recorder.us_calls, c.microsecond_sleep ? 1 : 0);
        EXPECT_EQ(recorder.ms_calls, c.microsecond_sleep ? 0 : 1);
    }
}

TEST(RealTime, SuccessfulSendReturnsOnlyAfterTwoMilliseconds) {
    sim::set_time_source(nullptr);
    sim::reset(sim::Scenario{});
    thread_stop = false;
    ASSERT_EQ(lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081), 0);
    std::array<uint8_t, 21> request{};
    request[1] = 0x05;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(my_hid_send_feature_report(pHidDevice, request.data(), 21), 21);
        EXPECT_GE(elapsed_ms(start), 2.0);
    }
    hid_close(pHidDevice);
    pHidDevice = nullptr;
}

// The old handle is asked again after real 100 ms pauses while the adapter
// finishes its own work, and the adapter is found once it has restarted.
TEST(RealTime, ALingeringAdapterIsAskedEveryHundredMillisecondsThenFound) {
    sim::set_time_source(nullptr);
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario("record=default;linger_ms=2500;reboot_ms=200", scenario, error))
        << error;
    sim::reset(scenario);
    thread_stop = false;
    ASSERT_EQ(lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081), 0);
    LB_EEPROM_SYS_CFG held{};
    const auto eeprom = sim::eeprom();
    lb_eeprom_sys_cfg_unpack(&eeprom[0x0F80], held);
    sim::clear_trace();

    const auto start = Clock::now();
    EXPECT_EQ(lb_reboot_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081,
                                  sim::Scenario{}.reboot_guard, lb_adapter_id(held),
                                  LB_BOOT_VERSION_UNCHECKED),
              0);
    EXPECT_GE(elapsed_ms(start), 2500.0);
    std::vector<uint64_t> answered;
    for (const auto& e : sim::trace()) {
        if (e.call == sim::Call::SendFeature && e.result >= 0 && e.bytes[1] == 0x05) {
            answered.push_back(e.time_us);
        }
    }
    ASSERT_GE(answered.size(), 3u) << "probes on the old handle, then the new handle's";
    for (size_t i = 1; i + 1 < answered.size(); ++i) {
        EXPECT_GE(answered[i] - answered[i - 1], 100'000u) << "probe " << i;
    }
    hid_close(pHidDevice);
    pHidDevice = nullptr;
}

// The window's close during the 2 s pause after the reboot request ends the
// wait at once: the pause looks at the stop flag in short real steps. The
// stop comes 200 ms into the pause; a pause that looked only once a second
// would end some 800 ms later, the whole pause 1800 ms later.
TEST(RealTime, AStopEndsThePauseAfterTheRebootRequestAtOnce) {
    sim::set_time_source(nullptr);
    sim::reset(sim::Scenario{});
    thread_stop = false;
    ASSERT_EQ(lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081), 0);
    LB_EEPROM_SYS_CFG held{};
    const auto eeprom = sim::eeprom();
    lb_eeprom_sys_cfg_unpack(&eeprom[0x0F80], held);

    const auto start = Clock::now();
    Clock::time_point stopped_at;
    std::thread stopper([&stopped_at] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopped_at = Clock::now();
        thread_stop = true;
    });
    EXPECT_EQ(lb_reboot_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081,
                                  sim::Scenario{}.reboot_guard, lb_adapter_id(held),
                                  LB_BOOT_VERSION_UNCHECKED),
              0)
        << "cut short by a stop: the next exchange is refused";
    const auto returned_at = Clock::now();
    stopper.join();
    thread_stop = false;
    const double after_stop =
        std::chrono::duration<double, std::milli>(returned_at - stopped_at).count();
    EXPECT_EQ(sim::reboots(), 1);
    EXPECT_LT(stopped_at - start, std::chrono::milliseconds(2000)) << "the stop came in the pause";
    // A bound far above the step, for a loaded machine, and far below what
    // a pause taken a second at a time would go on for.
    EXPECT_LT(after_stop, 400.0) << "the pause went on after the stop";
    if (pHidDevice != nullptr) {
        hid_close(pHidDevice);
        pHidDevice = nullptr;
    }
}

} // namespace
