// The simulator's watch over the hidapi contract: what real hidapi would
// answer with freed memory or a crash is noted instead, for every test to
// see.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <hidapi.h>

#include "lb_protocol.h"
#include "sim.h"
#include "virtual_clock.h"

namespace {

class SimMisuseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::set_time_source(&clock);
        sim::reset(with_latency());
        list = hid_enumerate(lb::kVendorId, lb::kProductId);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        hid_free_enumeration(list);
        clock.on_sleep(nullptr);
        sim::reset(sim::Scenario{});
        sim::set_time_source(nullptr);
    }
    hid_device* open() { return hid_open_path(list->path); }
    // Each exchange pauses once, inside the call.
    static sim::Scenario with_latency() {
        sim::Scenario s;
        s.latency_us = 7;
        return s;
    }

    lumo_test::VirtualClock clock;
    hid_device_info* list = nullptr;
    uint8_t report[65] = {};
};

TEST_F(SimMisuseTest, CallsAfterCloseOrExitAreNotedAndFail) {
    hid_device* dev = open();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(hid_write(dev, report, 65), 65);
    hid_close(dev);
    EXPECT_TRUE(sim::misuse().empty()) << "used, then closed: as it should be";

    EXPECT_EQ(hid_write(dev, report, 65), -1);
    hid_close(dev);
    dev = open();
    ASSERT_NE(dev, nullptr);
    hid_exit();
    EXPECT_EQ(hid_send_feature_report(dev, report, 21), -1);
    hid_close(dev);
    const std::vector<std::string> expected = {
        "write on a closed handle",
        "close on a closed handle",
        "send on a handle after hid_exit",
        "close on a handle after hid_exit",
    };
    EXPECT_EQ(sim::misuse(), expected);

    sim::reset(sim::Scenario{});
    EXPECT_TRUE(sim::misuse().empty());
}

// A call is held inside the simulator (in its latency, which it takes
// before the state lock so that a slow adapter never slows another) until
// the close or exit under test has been noted; the held call then goes on
// to find its handle closed, which is noted too. Each kind of call on a
// handle: a close that lands during a fetch is as fatal as one during a
// write.
TEST_F(SimMisuseTest, CloseOrExitUnderACallInProgressIsNoted) {
    struct CallKind {
        const char* name;
        std::function<void(hid_device*, uint8_t*)> call;
    };
    const CallKind calls[] = {
        {"write", [](hid_device* dev, uint8_t* r) { hid_write(dev, r, 65); }},
        {"send", [](hid_device* dev, uint8_t* r) { hid_send_feature_report(dev, r, 21); }},
        {"fetch", [](hid_device* dev, uint8_t* r) { hid_get_feature_report(dev, r, 65); }},
    };
    for (const CallKind& kind : calls) {
        for (const bool exit : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (exit ? ", hid_exit" : ", hid_close"));
            sim::reset(with_latency());
            hid_device* dev = open();
            ASSERT_NE(dev, nullptr);
            std::atomic<bool> inside{false};
            clock.on_sleep([&](uint64_t) {
                inside = true;
                // Bounded, so that a close the check misses fails the test
                // instead of hanging it.
                for (int waited_ms = 0; sim::misuse().empty() && waited_ms < 5000; ++waited_ms) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            std::thread caller([&] { kind.call(dev, report); });
            while (!inside) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (exit) {
                hid_exit();
            } else {
                hid_close(dev);
            }
            caller.join();
            clock.on_sleep(nullptr);
            const std::string call = kind.name == std::string("fetch") ? "get" : kind.name;
            const std::vector<std::string> expected = {
                exit ? "hid_exit while 1 call(s) in progress"
                     : "hid_close while a call on the handle is in progress",
                exit ? call + " on a handle after hid_exit" : call + " on a closed handle",
            };
            EXPECT_EQ(sim::misuse(), expected);
            if (exit) {
                hid_close(dev); // late, but it frees the handle at the next reset
            }
        }
    }
}

} // namespace
