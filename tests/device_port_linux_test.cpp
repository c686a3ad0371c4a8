// The Linux port lookup on a sysfs tree laid out as the kernel lays out a
// hidraw node of a USB adapter behind a hub, with relative links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lb_port.h"

namespace {

namespace fs = std::filesystem;

// Builds a small sysfs tree under a temporary root and asks lb::sysfs_usb_port which USB port a
// device path belongs to. Each test first lays out its nodes with add_node, then queries through
// port(), which passes the root in place of the real /sys. The process id in the root's name keeps
// parallel runs apart, and SetUp clears what a crashed run with the same id left behind. An empty
// string is the answer for a port that is not known.
class SysfsPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("lumo-sysfs-" + std::to_string(getpid()));
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // /sys/devices/.../usb_device/interface/hid/hidraw/hidrawN, with the
    // class link and (unless told otherwise) the device link.
    void add_node(const std::string& node, const std::string& usb_device,
                  const std::string& device_type = "usb_device", bool device_link = true) {
        const fs::path usb = root_ / "devices/pci0000:00/0000:00:14.0/usb1/1-2" / usb_device;
        const fs::path interface = usb / (usb_device + ":1.0");
        const fs::path hid = interface / "0003:1FC9:0081.0004";
        // Creates the USB device, interface and HID directories on the way as well, so it has to
        // come before the uevent files are written into them.
        fs::create_directories(hid / "hidraw" / node);
        write(usb / "uevent", "MAJOR=189\nDEVTYPE=" + device_type + "\nDRIVER=usb\n");
        // The interface has a DEVTYPE too, so a lookup that stopped at the first one going up
        // would answer 1-2.3:1.0 instead of 1-2.3.
        write(interface / "uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\n");
        write(hid / "uevent", "DRIVER=hid-generic\nHID_ID=0003:00001FC9:00000081\n");
        if (device_link) {
            // The target is resolved from the node's own directory: three steps up lead to the
            // interface, and the name then leads back down to the HID device.
            fs::create_directory_symlink("../../../0003:1FC9:0081.0004",
                                         hid / "hidraw" / node / "device");
        }
        fs::create_directories(root_ / "class/hidraw");
        fs::create_directory_symlink(fs::relative(hid / "hidraw" / node, root_ / "class/hidraw"),
                                     root_ / "class/hidraw" / node);
    }
    std::string port(const char* path) { return lb::sysfs_usb_port(root_.string(), path); }

  private:
    static void write(const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }
    fs::path root_;
};

TEST_F(SysfsPortTest, TheUsbDeviceBehindTheNodeNamesThePort) {
    add_node("hidraw3", "1-2.3");
    EXPECT_EQ(port("/dev/hidraw3"), "1-2.3");
}

TEST_F(SysfsPortTest, EachNodeItsOwnPort) {
    add_node("hidraw0", "1-2.1");
    add_node("hidraw1", "1-2.4");
    EXPECT_EQ(port("/dev/hidraw0"), "1-2.1");
    EXPECT_EQ(port("/dev/hidraw1"), "1-2.4");
}

TEST_F(SysfsPortTest, NotKnownWhereNothingTells) {
    add_node("hidraw0", "1-2.1", "usb_device", /*device_link=*/false);
    add_node("hidraw1", "1-2.2", "usb_hub_thing");
    EXPECT_EQ(port("/dev/hidraw0"), "") << "no device link";
    EXPECT_EQ(port("/dev/hidraw1"), "") << "no usb_device above the node";
    EXPECT_EQ(port("/dev/hidraw9"), "") << "no such node";
    EXPECT_EQ(port("/dev/hidraw"), "");
    EXPECT_EQ(port("sim:adapter:0:0"), "");
    EXPECT_EQ(port("/dev/sda"), "");
}

} // namespace
