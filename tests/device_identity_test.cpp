// After a reboot, the adapter found again must carry the whole serial written
// into the rebooted one's record: all 16 bytes, with or without a NUL.
#include <gtest/gtest.h>

#include <string>

#include "lb_protocol.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;
using sim::Call;

class IdentityTest : public SimTest {};

TEST_F(IdentityTest, TheWholeSerialDecidesWhichAdapterCameBack) {
    struct Case {
        const char* what;
        const char* rebooted; // the serial in the rebooted adapter's record
        const char* other;    // another adapter's, plugged in meanwhile; null for none
        int result;
    } cases[] = {
        {"the same adapter back, its serial filling all 16 bytes", "ABCDEFGHIJKLMNOP", nullptr, 0},
        {"another one, differing in byte 12", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLxNOP", -1},
        {"another one, differing in byte 13", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMxOP", -1},
        {"another one, differing in byte 14", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNxP", -1},
        {"another one, differing in byte 15", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOx", -1},
        {"another one, ending after byte 11", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL", -1},
        {"another one, with four bytes more", "ABCDEFGHIJKL", "ABCDEFGHIJKLMNOP", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rebooted adapter stays away long enough for the other one,
        // plugged in meanwhile, to be the only one listed.
        std::string scenario = std::string("record=default;serial=") + c.rebooted;
        if (c.other != nullptr) {
            scenario += std::string(";reboot_ms=5000;adapter;usb_serial=LB0002;serial=") + c.other +
                        ";appears_at_reboot";
        }
        use(scenario);
        open_adapter();
        ASSERT_EQ(lb_eeprom_sys_cfg_read(pHidDevice), 0);
        const LB_ADAPTER_ID rebooted = lb_adapter_id(lb_eeprom_sys_cfg);
        const auto other_eeprom = c.other != nullptr ? sim::eeprom(1) : sim::eeprom(0);
        sim::clear_trace();

        EXPECT_EQ(lb_reboot_reconnect(&pDevices, &pHidDevice, lb::kVendorId, lb::kProductId,
                                      lb::kRebootGuard, rebooted, LB_ANY_BOOT_VERSION),
                  c.result);
        EXPECT_EQ(sim::reboots(0), 1);
        bool identity_read = false;
        for (const auto& e : sim::trace()) {
            EXPECT_NE(e.call, Call::Write) << "no report is written while looking";
            if (e.call == Call::SendFeature && e.result == 21 &&
                e.bytes[1] == lb::kCmdMemoryTransfer) {
                identity_read = true;
                EXPECT_EQ(e.bytes[7], lb::kModeRead) << "nothing is written while looking";
                if (c.other != nullptr) {
                    EXPECT_EQ(e.adapter, 1) << "only the one listed is asked";
                }
            }
        }
        EXPECT_TRUE(identity_read) << "only the record can tell";
        if (c.other != nullptr) {
            EXPECT_EQ(sim::eeprom(1), other_eeprom) << "the other adapter is left as it was";
            EXPECT_EQ(sim::reboots(1), 0);
        }
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
    }
}

} // namespace
