// After a reboot, the adapter found again must carry the whole serial written
// into the rebooted one's record: all 16 bytes, with or without a NUL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "lb_protocol.h"
#include "le.h"
#include "record_sum.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;
using sim::Call;

class IdentityTest : public SimTest {
  protected:
    // The default record, with the given 16 serial bytes, as a raw scenario
    // record with its checksum summed here.
    static std::string record_with_serial(const std::string& serial) {
        uint8_t r[64] = {};
        lb::put_le16(&r[0], 0xF423);
        r[4] = 59;
        r[5] = 2;
        lb::put_le16(&r[6], 0x0204);
        lb::put_le32(&r[8], 0x20400);
        std::memcpy(&r[12], serial.data(), std::min<size_t>(serial.size(), 16));
        lb::put_le16(&r[2], lumo_test::record_sum(r, 59));
        static const char digits[] = "0123456789abcdef";
        std::string text = "record=";
        for (uint8_t b : r) {
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        return text;
    }

    // Reboots the adapter holding `rebooted`; another one holding `other`
    // (none when empty) is plugged into its port while it is away.
    void run(const std::string& rebooted_serial, const std::string& other_serial, int expected) {
        const bool other = !other_serial.empty();
        // The rebooted adapter stays away long enough for the other one,
        // plugged in meanwhile, to be the only one listed.
        std::string scenario = record_with_serial(rebooted_serial);
        if (other) {
            scenario += ";reboot_ms=5000;adapter;usb_serial=LB0002;port=1-1;" +
                        record_with_serial(other_serial) + ";appears_at_reboot";
        }
        use(scenario);
        open_adapter();
        ASSERT_EQ(lb_eeprom_sys_cfg_read(pHidDevice), 0);
        const LB_ADAPTER_ID rebooted = lb_adapter_id(lb_eeprom_sys_cfg);
        const auto other_eeprom = other ? sim::eeprom(1) : sim::eeprom(0);
        sim::clear_trace();

        lb_restart_result_t result = lb_restart_result_t::NotFound;
        EXPECT_EQ(lb_reboot_reconnect(&pDevices, &pHidDevice, lb::kVendorId, lb::kProductId,
                                      lb::kRebootGuard, rebooted, LB_BOOT_VERSION_UNCHECKED,
                                      &result),
                  expected);
        EXPECT_EQ(result, expected == 0 ? lb_restart_result_t::Confirmed
                                        : lb_restart_result_t::SerialDiffers);
        EXPECT_EQ(sim::reboots(0), 1);
        bool identity_read = false;
        for (const auto& e : sim::trace()) {
            EXPECT_NE(e.call, Call::Write) << "no report is written while looking";
            if (e.call == Call::SendFeature && e.result == 21 &&
                e.bytes[1] == lb::kCmdMemoryTransfer) {
                identity_read = true;
                EXPECT_EQ(e.bytes[7], lb::kModeRead) << "nothing is written while looking";
                if (other) {
                    EXPECT_EQ(e.adapter, 1) << "only the one listed is asked";
                }
            }
        }
        EXPECT_TRUE(identity_read) << "only the record can tell";
        if (other) {
            EXPECT_EQ(sim::eeprom(1), other_eeprom) << "the other adapter is left as it was";
            EXPECT_EQ(sim::reboots(1), 0);
        }
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
    }
};

TEST_F(IdentityTest, TheWholeSerialDecidesWhichAdapterCameBack) {
    struct Case {
        const char* what;
        const char* rebooted; // the serial in the rebooted adapter's record
        const char* other;    // another adapter's, plugged in meanwhile; empty for none
        int result;
    } cases[] = {
        {"the same adapter back, its serial filling all 16 bytes", "ABCDEFGHIJKLMNOP", "", 0},
        {"another one, differing in byte 12", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLxNOP", -1},
        {"another one, differing in byte 13", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMxOP", -1},
        {"another one, differing in byte 14", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNxP", -1},
        {"another one, differing in byte 15", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOx", -1},
        {"another one, ending after byte 11", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL", -1},
        {"another one, with four bytes more", "ABCDEFGHIJKL", "ABCDEFGHIJKLMNOP", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.rebooted, c.other, c.result);
    }
}

// Serials that match as C strings but not in all 16 bytes: a comparison that
// stops at the NUL would take one adapter for the other.
TEST_F(IdentityTest, BytesAfterANulStillTellAdaptersApart) {
    const std::string rebooted("LB24\0AAAAAAAAAAA", 16);
    const std::string other("LB24\0BBBBBBBBBBB", 16);
    SCOPED_TRACE("another one, differing only after a NUL");
    run(rebooted, other, -1);
    SCOPED_TRACE("the same adapter back, bytes after its NUL and all");
    run(rebooted, std::string(), 0);
}

} // namespace
