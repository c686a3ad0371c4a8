// A fresh simulated adapter and virtual time for every test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lbMain.h"
#include "sim.h"
#include "virtual_clock.h"

namespace lumo_test {

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lb::set_clock(&clock);
        sim::set_time_source(&clock);
        thread_stop = false;
        sim::reset(sim::Scenario{});
        clock.clear_sleeps();
    }

    void TearDown() override {
        thread_stop = false;
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
        hid_free_enumeration(pDevices);
        pDevices = nullptr;
        expect_no_misuse();
        lb_cfg = {};
        sim::set_reply_override(nullptr);
        lb::set_clock(nullptr);
        sim::set_time_source(nullptr);
    }

    // Replaces the adapter with the one a scenario string describes.
    void use(const std::string& scenario) {
        sim::Scenario s;
        std::string error;
        ASSERT_TRUE(sim::parse_scenario(scenario, s, error)) << error;
        use(s);
    }
    void use(const sim::Scenario& s) {
        expect_no_misuse(); // a reset forgets it
        sim::reset(s);
        clock.clear_sleeps();
    }

    // No handle was closed, and hidapi not shut down, under a call still in
    // progress, and no call came after its handle's close or hid_exit.
    static void expect_no_misuse() {
        for (const std::string& what : sim::misuse()) {
            ADD_FAILURE() << "hidapi misuse: " << what;
        }
    }

    // Finds and opens the adapter, then forgets the discovery's exchanges.
    void open_adapter() {
        ASSERT_EQ(lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081), 0);
        ASSERT_NE(pHidDevice, nullptr);
        sim::clear_trace();
        clock.clear_sleeps();
    }

    static std::vector<sim::TraceEntry> calls(sim::Call kind) {
        std::vector<sim::TraceEntry> out;
        for (const auto& e : sim::trace()) {
            if (e.call == kind) {
                out.push_back(e);
            }
        }
        return out;
    }
    static size_t count(sim::Call kind) { return calls(kind).size(); }

    // Sum of the pauses taken, in microseconds.
    uint64_t slept_us() {
        uint64_t total = 0;
        for (const auto& s : clock.sleeps()) {
            total += s.duration_us;
        }
        return total;
    }

    VirtualClock clock;
};

} // namespace lumo_test
