// The USB port lookup: the simulated adapters' ports through the stand-in's
// seam, on every platform the device tests run on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lb_protocol.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;

class PortTest : public SimTest {
  protected:
    // The port of every adapter entry listed, in the listing's order.
    std::vector<std::string> listed_ports() {
        std::vector<std::string> ports;
        hid_device_info* list = hid_enumerate(0x1FC9, 0x0081);
        for (const hid_device_info* e = list; e != nullptr; e = e->next) {
            ports.push_back(lb_usb_port(e->path));
        }
        hid_free_enumeration(list);
        return ports;
    }
};

struct PortCase {
    const char* name;
    const char* scenario;
    std::vector<std::string> ports;
};

// Named, so that the test's name does not change from one build to the next.
std::string CaseName(const ::testing::TestParamInfo<PortCase>& info) {
    return info.param.name;
}

class PortTable : public PortTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTable, EachAdapterHasItsScenariosPort) {
    use(GetParam().scenario);
    EXPECT_EQ(listed_ports(), GetParam().ports) << GetParam().scenario;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PortTable,
    ::testing::Values(PortCase{"OneAdapter", "", {"1-1"}},
                      PortCase{"ThreeAdapters", "adapters=3", {"1-1", "1-2", "1-3"}},
                      // Every interface of one adapter is at its one port.
                      PortCase{"TwoInterfaces", "interfaces=2", {"1-1", "1-1"}},
                      PortCase{"PortGiven", "port=3-1.4", {"3-1.4"}},
                      // A port given is the first copy's; the others keep theirs.
                      PortCase{"PortOfTheFirstCopy", "port=2-2;adapters=2", {"2-2", "1-2"}},
                      PortCase{"PortOfAFurtherAdapter", "adapter;port=1-4.2", {"1-1", "1-4.2"}},
                      // Where the platform cannot tell, the lookup says so.
                      PortCase{"NotKnown", "port=", {""}},
                      PortCase{"NotKnownForAnyCopy", "port=;adapters=2", {"", ""}}),
    CaseName);

TEST_F(PortTest, ThePortStaysAcrossTheRestart) {
    use("");
    ASSERT_EQ(lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081), 0);
    const std::string before = lb_usb_port(pDevices->path);
    lb_reboot(pHidDevice, lb::kRebootGuard);
    clock.sleep_ms(3000);
    ASSERT_EQ(lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081), 0);
    EXPECT_EQ(before, "1-1");
    EXPECT_EQ(lb_usb_port(pDevices->path), before);
}

TEST_F(PortTest, APathThatNamesNoAdapterHasNoPort) {
    use("others=1");
    EXPECT_EQ(lb_usb_port(nullptr), "");
    EXPECT_EQ(lb_usb_port(""), "");
    EXPECT_EQ(lb_usb_port("sim:other:0"), "");
    EXPECT_EQ(lb_usb_port("sim:adapter:7:0"), "") << "no eighth adapter";
}

} // namespace
