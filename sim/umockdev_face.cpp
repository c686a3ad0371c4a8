// The kernel's face of the simulated adapters: sysfs devices and hidraw
// nodes in a umockdev testbed, whose ioctls and writes reach the stand-in's
// hidapi calls, and so the one adapter model behind both faces.
#include "umockdev_face.h"

#include <hidapi.h>
#include <linux/hidraw.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "lb_protocol.h"
#include "lb_sim_mark.h"
#include "sim.h"

namespace sim {
namespace {

// Where the emulated adapters sit: each at its port of the scenario
// ("1-2": root port 2 of bus 1; "1-2.3": port 3 of a hub there), under the
// first USB controller, so that the listing, in sysfs order, is in port order.
constexpr char kControllerPath[] = "/devices/pci0000:00/0000:00:14.0";
constexpr int kHidrawMajor = 241;
constexpr char kManufacturer[] = "Lumo";
constexpr char kProduct[] = "Lumo Bridge";
constexpr char kRelease[] = "0100"; // bcdDevice

// Vendor page 0xFF00, usage 1: one application collection with 64-byte
// input, output and feature reports and no report IDs.
constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
    0x09, 0x01,       // usage 1
    0xA1, 0x01,       // collection (application)
    0x15, 0x00,       //   logical minimum 0
    0x26, 0xFF, 0x00, //   logical maximum 255
    0x75, 0x08,       //   report size 8
    0x95, 0x40,       //   report count 64
    0x09, 0x01,       //   usage 1
    0x81, 0x02,       //   input (data, variable, absolute)
    0x09, 0x01,       //   usage 1
    0x91, 0x02,       //   output (data, variable, absolute)
    0x09, 0x01,       //   usage 1
    0xB1, 0x02,       //   feature (data, variable, absolute)
    0xC0,             // end collection
};

struct Node;

// One open file of a node: the stand-in's handle it reaches the adapter
// through (null once the node has gone, or when it was opened too late).
struct Client {
    Node* node = nullptr;
    hid_device* handle = nullptr;
};

// One hidraw node: an interface of an adapter in one of its presences on
// the bus. Kept after it has left, for the files still open on it.
struct Node {
    KernelFaceState* face = nullptr;
    int adapter = 0;
    uint32_t presence = 0;
    int interface = 0;
    std::string stand_in_path;        // the stand-in's path of this interface
    std::string devnode;              // /dev/hidrawN
    std::string usb_device;           // sysfs path of the USB device it belongs to
    std::vector<std::string> devices; // sysfs paths it added, parents first
    bool present = true;
    UMockdevIoctlBase* handler = nullptr;
};

std::string hex_of(const uint8_t* data, size_t size) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        out += byte;
    }
    return out;
}

std::string four_hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

} // namespace

struct KernelFaceState {
    UMockdevTestbed* testbed = nullptr;
    std::mutex mutex;     // nodes and clients: the testbed's thread answers the nodes
    std::mutex bus_mutex; // the testbed's devices, changed from both threads
    std::vector<std::unique_ptr<Node>> nodes;
    std::map<UMockdevIoctlClient*, Client> clients;
    int next_minor = 0;
    int next_hid_id = 1;
    int next_devnum = 2;           // 1: the root hub
    std::vector<std::string> hubs; // sysfs paths of the hubs made so far
    bool others_added = false;
    int files_opened = 0;
    // Opens of sysfs's hidraw class folder: each one a listing of the bus.
    std::mutex listing_mutex;
    int inotify = -1;
    int listings = 0;
};

namespace {

// ---- answering a node ------------------------------------------------------

void mirror(KernelFaceState& face);
void count_listings(KernelFaceState& face);

Client* client_of(KernelFaceState& face, UMockdevIoctlClient* c) {
    const auto found = face.clients.find(c);
    return found == face.clients.end() ? nullptr : &found->second;
}

// The handle a request on this file reaches the adapter through, or null
// (and the file answers ENODEV) once its node has gone.
hid_device* live_handle(KernelFaceState& face, UMockdevIoctlClient* c, Node*& node) {
    std::lock_guard<std::mutex> lock(face.mutex);
    Client* client = client_of(face, c);
    if (client == nullptr || !client->node->present) {
        return nullptr;
    }
    node = client->node;
    return client->handle;
}

// A call's result. An adapter that left the bus with this call (a restart it
// asked for, an unplug) has its node removed before the call returns, as
// the kernel has noticed the disconnect by the time a program could list.
void complete_with(KernelFaceState& face, UMockdevIoctlClient* c, long result, const Node* node) {
    const bool gone = !still_present(node->adapter, node->presence);
    if (gone) {
        mirror(face);
    }
    // A failure on a device gone is hidraw's ENODEV; on one still there, a
    // stalled control transfer's EPIPE.
    umockdev_ioctl_client_complete(c, result, result < 0 ? (gone ? ENODEV : EPIPE) : 0);
}

void answer_descriptor_size(UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
    UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
    if (size == nullptr) {
        umockdev_ioctl_client_complete(c, -1, EFAULT);
        return;
    }
    const int value = sizeof kReportDescriptor;
    std::memcpy(size->data, &value, sizeof value);
    umockdev_ioctl_client_complete(c, 0, 0);
}

void answer_descriptor(UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), nullptr);
    if (d == nullptr) {
        umockdev_ioctl_client_complete(c, -1, EFAULT);
        return;
    }
    auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(d->data);
    descriptor->size = sizeof kReportDescriptor;
    std::memcpy(descriptor->value, kReportDescriptor, sizeof kReportDescriptor);
    umockdev_ioctl_client_complete(c, 0, 0);
}

void answer_raw_info(UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_devinfo), nullptr);
    if (d == nullptr) {
        umockdev_ioctl_client_complete(c, -1, EFAULT);
        return;
    }
    auto* info = reinterpret_cast<hidraw_devinfo*>(d->data);
    info->bustype = 3; // BUS_USB
    info->vendor = static_cast<int16_t>(lb::kVendorId);
    info->product = static_cast<int16_t>(lb::kProductId);
    umockdev_ioctl_client_complete(c, 0, 0);
}

// HIDIOCSFEATURE(len) and HIDIOCGFEATURE(len): the buffer's first byte is
// the report number, the count returned includes it, as hidraw's are.
void answer_feature(KernelFaceState& face, UMockdevIoctlClient* c, UMockdevIoctlData* arg,
                    unsigned long request, bool fetch) {
    Node* node = nullptr;
    hid_device* handle = live_handle(face, c, node);
    if (handle == nullptr) {
        umockdev_ioctl_client_complete(c, -1, ENODEV);
        return;
    }
    const size_t length = _IOC_SIZE(request);
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, length, nullptr);
    if (d == nullptr) {
        umockdev_ioctl_client_complete(c, -1, EFAULT);
        return;
    }
    const int result = fetch ? hid_get_feature_report(handle, d->data, length)
                             : hid_send_feature_report(handle, d->data, length);
    complete_with(face, c, result, node);
}

bool is_hidraw_request(unsigned long request, unsigned number) {
    return _IOC_TYPE(request) == 'H' && _IOC_NR(request) == number &&
           _IOC_DIR(request) == (_IOC_READ | _IOC_WRITE);
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer data) {
    auto& face = *static_cast<KernelFaceState*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    Node* node = nullptr;
    if (live_handle(face, c, node) == nullptr) {
        // What a hidraw file answers once its device has left: every ioctl.
        umockdev_ioctl_client_complete(c, -1, ENODEV);
    } else if (request == HIDIOCGRDESCSIZE) {
        answer_descriptor_size(c, arg);
    } else if (request == HIDIOCGRDESC) {
        answer_descriptor(c, arg);
    } else if (request == HIDIOCGRAWINFO) {
        answer_raw_info(c, arg);
    } else if (is_hidraw_request(request, _IOC_NR(HIDIOCSFEATURE(0)))) {
        answer_feature(face, c, arg, request, false);
    } else if (is_hidraw_request(request, _IOC_NR(HIDIOCGFEATURE(0)))) {
        answer_feature(face, c, arg, request, true);
    } else {
        umockdev_ioctl_client_complete(c, -1, ENOTTY);
    }
    return TRUE;
}

// An output report: the buffer's first byte is the report number.
gboolean on_write(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer data) {
    auto& face = *static_cast<KernelFaceState*>(data);
    Node* node = nullptr;
    hid_device* handle = live_handle(face, c, node);
    if (handle == nullptr) {
        umockdev_ioctl_client_complete(c, -1, ENODEV);
        return TRUE;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    const int result = hid_write(handle, arg->data, static_cast<size_t>(arg->data_len));
    complete_with(face, c, result, node);
    return TRUE;
}

// The adapter sends no input reports: a read finds none (or the node gone).
gboolean on_read(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer data) {
    auto& face = *static_cast<KernelFaceState*>(data);
    Node* node = nullptr;
    const bool live = live_handle(face, c, node) != nullptr;
    umockdev_ioctl_client_complete(c, -1, live ? EAGAIN : ENODEV);
    return TRUE;
}

// The files the program has closed (or left by ending): their handles are
// closed, as the kernel lets go of a device when its last file on it is.
void forget_closed_files(KernelFaceState& face) {
    std::vector<std::pair<UMockdevIoctlClient*, hid_device*>> closed;
    {
        std::lock_guard<std::mutex> lock(face.mutex);
        for (auto it = face.clients.begin(); it != face.clients.end();) {
            if (umockdev_ioctl_client_get_connected(it->first)) {
                ++it;
                continue;
            }
            closed.emplace_back(it->first, it->second.handle);
            it = face.clients.erase(it);
        }
    }
    for (auto& [c, handle] : closed) {
        if (handle != nullptr) {
            hid_close(handle);
        }
        g_object_unref(c);
    }
}

void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer data) {
    auto& node = *static_cast<Node*>(data);
    KernelFaceState& face = *node.face;
    Client client{&node, nullptr};
    bool present = false;
    {
        std::lock_guard<std::mutex> lock(face.mutex);
        present = node.present;
        ++face.files_opened;
    }
    count_listings(face);
    if (present) {
        client.handle = hid_open_path(node.stand_in_path.c_str());
    }
    // Opened after the adapter left this presence: the handle reaches a
    // later one, which this node is not.
    if (client.handle != nullptr && !still_present(node.adapter, node.presence)) {
        hid_close(client.handle);
        client.handle = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(face.mutex);
        // Kept until it is closed: the key must not name a later file.
        face.clients[static_cast<UMockdevIoctlClient*>(g_object_ref(c))] = client;
    }
}

// ---- the nodes on the bus --------------------------------------------------

// The other HID devices: mice, each on its own root port of a second bus
// (after the adapters' in sysfs order), with a node nobody here answers.
constexpr uint16_t kOtherVendor = 0x046D;
constexpr uint16_t kOtherProduct = 0xC077;
// Generic desktop page, mouse: one application collection of three buttons
// and two relative axes (hidapi lists one entry for each top collection).
constexpr uint8_t kMouseDescriptor[] = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,             // usage page 1, usage 2, collection
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, // buttons 1 to 3
    0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, //   3 bits
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,             //   5 bits of padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, // x and y
    0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, //   two relative bytes
    0xC0,                                           // end collection
};

void add_from_string(KernelFaceState& face, const std::string& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(face.testbed, description.c_str(), &error)) {
        const std::string why = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev could not add a device: " + why);
    }
}

// The USB device of an adapter's presence, as the kernel names it: its port
// on the hub, its strings and release.
std::string usb_device_description(const std::string& path, int devnum, const std::string& serial) {
    std::string d = "P: " + path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    char product[32]; // the kernel's PRODUCT: vendor/product/release in bare hex
    std::snprintf(product, sizeof product, "%x/%x/%x", lb::kVendorId, lb::kProductId,
                  static_cast<unsigned>(std::stoul(kRelease, nullptr, 16)));
    d += std::string("E: PRODUCT=") + product + "\n";
    d += "A: idVendor=" + four_hex(lb::kVendorId) + "\nA: idProduct=" + four_hex(lb::kProductId) +
         "\n";
    d += std::string("A: bcdDevice=") + kRelease + "\nA: manufacturer=" + kManufacturer +
         "\nA: product=" + kProduct + "\n";
    // A device without a serial-number string has no such attribute.
    if (!serial.empty()) {
        d += "A: serial=" + serial + "\n";
    }
    d += "A: busnum=1\nA: devnum=" + std::to_string(devnum) + "\nA: speed=12\n";
    return d;
}

// The interface, its HID device (without HID_UNIQ yet: complete_node) and
// the HID device's hidraw node.
std::string interface_description(const Node& node, int hid_id, int minor,
                                  std::vector<std::string>& paths) {
    const std::string port = node.usb_device.substr(node.usb_device.rfind('/') + 1);
    const std::string interface_path =
        node.usb_device + "/" + port + ":1." + std::to_string(node.interface);
    char hid_name[32];
    std::snprintf(hid_name, sizeof hid_name, "0003:%04X:%04X.%04X", lb::kVendorId, lb::kProductId,
                  static_cast<unsigned>(hid_id));
    const std::string hid_path = interface_path + "/" + hid_name;
    const std::string hidraw = "hidraw" + std::to_string(minor);
    const std::string hidraw_path = hid_path + "/hidraw/" + hidraw;
    paths = {interface_path, hid_path, hidraw_path};

    std::string d = "P: " + interface_path +
                    "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=3/0/0\n";
    d += "A: bInterfaceNumber=0" + std::to_string(node.interface) + "\nA: bInterfaceClass=03\n\n";
    d += "P: " + hid_path + "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
    d +=
        "E: HID_ID=0003:0000" + four_hex(lb::kVendorId) + ":0000" + four_hex(lb::kProductId) + "\n";
    d += std::string("E: HID_NAME=") + kManufacturer + " " + kProduct + "\n";
    d += "E: HID_PHYS=usb-0000:00:14.0-" + port.substr(2) + "/input" +
         std::to_string(node.interface) + "\n";
    d += "H: report_descriptor=" + hex_of(kReportDescriptor, sizeof kReportDescriptor) + "\n\n";
    d += "P: " + hidraw_path + "\nN: " + hidraw + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" +
         hidraw + "\n";
    d += "A: dev=" + std::to_string(kHidrawMajor) + ":" + std::to_string(minor) + "\n";
    return d;
}

// The hidraw node's `device` link (hidapi reads the HID device's report
// descriptor through it), and then the HID device's HID_UNIQ: hidapi lists
// no node whose HID device lacks it, and umockdev makes a description's
// sysfs entries before its node's file, so the key comes last and no
// listing names a node that does not open yet.
void complete_node(KernelFaceState& face, const std::string& hidraw_path,
                   const std::string& serial) {
    const std::string hid_dir = hidraw_path.substr(0, hidraw_path.rfind("/hidraw/"));
    const std::string hid_name = hid_dir.substr(hid_dir.rfind('/') + 1);
    umockdev_testbed_set_attribute_link(face.testbed, ("/sys" + hidraw_path).c_str(), "device",
                                        ("../../../" + hid_name).c_str());
    umockdev_testbed_set_property(face.testbed, ("/sys" + hid_dir).c_str(), "HID_UNIQ",
                                  serial.c_str());
}

void attach_handler(KernelFaceState& face, Node& node) {
    node.handler = umockdev_ioctl_base_new();
    g_signal_connect(node.handler, "handle-ioctl", G_CALLBACK(on_ioctl), &face);
    g_signal_connect(node.handler, "handle-write", G_CALLBACK(on_write), &face);
    g_signal_connect(node.handler, "handle-read", G_CALLBACK(on_read), &face);
    g_signal_connect(node.handler, "client-connected", G_CALLBACK(on_connected), &node);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(face.testbed, node.devnode.c_str(), node.handler, &error)) {
        const std::string why = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev could not attach to " + node.devnode + ": " + why);
    }
}

// The sysfs path of the USB device at `port` ("1-2.3" -> .../usb1/1-2/1-2.3),
// with the hubs on the way made once.
std::string usb_path_of(KernelFaceState& face, const std::string& port) {
    const size_t dash = port.find('-');
    std::string path = std::string(kControllerPath) + "/usb" + port.substr(0, dash);
    for (size_t dot = port.find('.'); dot != std::string::npos; dot = port.find('.', dot + 1)) {
        path += "/" + port.substr(0, dot);
        if (std::find(face.hubs.begin(), face.hubs.end(), path) == face.hubs.end()) {
            add_from_string(face, "P: " + path +
                                      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                                      "A: idVendor=05E3\nA: idProduct=0608\nA: bDeviceClass=09\n"
                                      "A: busnum=1\nA: devnum=" +
                                      std::to_string(face.next_devnum++) + "\n");
            face.hubs.push_back(path);
        }
    }
    return path + "/" + port;
}

// The port the scenario gives the adapter; the kernel always knows one.
std::string port_of(const ListedAdapter& adapter) {
    std::string port;
    if (!port_of_path(adapter.paths.front().c_str(), port) || port.empty()) {
        port = "1-" + std::to_string(adapter.index + 1);
    }
    return port;
}

// The USB device an adapter's presence is on: the one its other interfaces
// are on, or a new one at its port; empty while another device holds that
// port (one port, one device: this one is not plugged in yet).
std::string usb_device_of(KernelFaceState& face, const ListedAdapter& adapter) {
    const std::string path = usb_path_of(face, port_of(adapter));
    for (const auto& n : face.nodes) {
        if (n->present && n->usb_device == path) {
            const bool ours = n->adapter == adapter.index && n->presence == adapter.presence;
            return ours ? path : std::string();
        }
    }
    add_from_string(face, usb_device_description(path, face.next_devnum++, adapter.usb_serial));
    return path;
}

void add_node(KernelFaceState& face, const ListedAdapter& adapter, int interface) {
    auto node = std::make_unique<Node>();
    node->face = &face;
    node->adapter = adapter.index;
    node->presence = adapter.presence;
    node->interface = interface;
    node->stand_in_path = adapter.paths[static_cast<size_t>(interface)];
    node->usb_device = usb_device_of(face, adapter);
    if (node->usb_device.empty()) {
        return;
    }
    const int minor = face.next_minor++;
    node->devnode = "/dev/hidraw" + std::to_string(minor);
    std::vector<std::string> paths;
    const std::string description = interface_description(*node, face.next_hid_id++, minor, paths);
    // The handler first: the node is there for a program to open once the
    // description is added.
    Node& added = *node;
    {
        std::lock_guard<std::mutex> lock(face.mutex);
        face.nodes.push_back(std::move(node));
    }
    attach_handler(face, added);
    add_from_string(face, description);
    complete_node(face, paths.back(), adapter.usb_serial);
    added.devices = std::move(paths);
}

bool listed_now(const std::vector<ListedAdapter>& listed, const Node& node) {
    for (const ListedAdapter& a : listed) {
        if (a.index == node.adapter && a.presence == node.presence &&
            static_cast<size_t>(node.interface) < a.paths.size()) {
            return true;
        }
    }
    return false;
}

bool has_node(const KernelFaceState& face, const ListedAdapter& adapter, int interface) {
    for (const auto& n : face.nodes) {
        if (n->present && n->adapter == adapter.index && n->presence == adapter.presence &&
            n->interface == interface) {
            return true;
        }
    }
    return false;
}

bool usb_device_in_use(const KernelFaceState& face, const std::string& path) {
    for (const auto& n : face.nodes) {
        if (n->present && n->usb_device == path) {
            return true;
        }
    }
    return false;
}

// `path` as the descriptions name it, under /devices.
void remove_device(KernelFaceState& face, const std::string& path) {
    const std::string syspath = "/sys" + path;
    umockdev_testbed_remove_device(face.testbed, syspath.c_str());
}

// The node leaves, children first, and its USB device with its last one.
// The files open on it stay open and answer ENODEV from now on.
void remove_node(KernelFaceState& face, Node& node) {
    {
        std::lock_guard<std::mutex> lock(face.mutex);
        node.present = false;
    }
    for (auto path = node.devices.rbegin(); path != node.devices.rend(); ++path) {
        remove_device(face, *path);
    }
    if (!usb_device_in_use(face, node.usb_device)) {
        remove_device(face, node.usb_device);
    }
}

std::string class_folder(KernelFaceState& face) {
    gchar* sys = umockdev_testbed_get_sys_dir(face.testbed);
    std::string folder = std::string(sys) + "/class";
    g_free(sys);
    return folder;
}

// The hidraw class folder, there even with no node in it (umockdev removes
// it with its last node), so that a program's listing opens it and is seen.
void keep_class_folder(KernelFaceState& face) {
    const std::string folder = class_folder(face);
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/hidraw").c_str(), 0755);
}

void watch_listings(KernelFaceState& face) {
    keep_class_folder(face);
    face.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (face.inotify < 0 ||
        inotify_add_watch(face.inotify, class_folder(face).c_str(), IN_OPEN) < 0) {
        throw std::runtime_error(std::string("cannot watch the testbed's sysfs: ") +
                                 std::strerror(errno));
    }
}

// Called before each open is traced too, so that the listing that found a
// node comes before the node's open in the trace.
void count_listings(KernelFaceState& face) {
    std::lock_guard<std::mutex> lock(face.listing_mutex);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(face.inotify, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::strcmp(event->name, "hidraw") == 0) {
                ++face.listings;
                note_listing();
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void add_other_device(KernelFaceState& face, int k) {
    const std::string port = "2-" + std::to_string(k + 1);
    const std::string usb = std::string(kControllerPath) + "/usb2/" + port;
    char hid_name[32];
    std::snprintf(hid_name, sizeof hid_name, "0003:%04X:%04X.%04X", kOtherVendor, kOtherProduct,
                  static_cast<unsigned>(face.next_hid_id++));
    const std::string hid = usb + "/" + port + ":1.0/" + hid_name;
    const std::string hidraw = "hidraw" + std::to_string(face.next_minor);
    std::string d = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    d += "A: idVendor=" + four_hex(kOtherVendor) + "\nA: idProduct=" + four_hex(kOtherProduct) +
         "\nA: bcdDevice=7200\nA: manufacturer=Logitech\nA: product=USB Optical Mouse\n"
         "A: busnum=2\nA: devnum=" +
         std::to_string(k + 2) + "\n\n";
    d += "P: " + usb + "/" + port +
         ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\n";
    d += "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000" + four_hex(kOtherVendor) +
         ":0000" + four_hex(kOtherProduct) + "\nE: HID_NAME=Logitech USB Optical Mouse\n";
    // HID_UNIQ (empty: no serial string) comes with the node's completion.
    d += "E: HID_PHYS=usb-0000:00:14.0-" + port.substr(2) + "/input0\n";
    d += "H: report_descriptor=" + hex_of(kMouseDescriptor, sizeof kMouseDescriptor) + "\n\n";
    d += "P: " + hid + "/hidraw/" + hidraw + "\nN: " + hidraw +
         "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + hidraw +
         "\nA: dev=" + std::to_string(kHidrawMajor) + ":" + std::to_string(face.next_minor) + "\n";
    ++face.next_minor;
    add_from_string(face, d);
    complete_node(face, hid + "/hidraw/" + hidraw, "");
}

} // namespace

KernelFace::KernelFace() : state_(std::make_unique<KernelFaceState>()) {
    state_->testbed = umockdev_testbed_new();
    // The mark of this bus (device/lb_sim_mark.h): a file at a sysfs path
    // that no kernel makes, seen only through the testbed.
    std::ofstream mark(root() + "/sys/" + lb::kEmulatedBusMarkName);
    mark << lb::kEmulatedBusMarkText << "\n";
    if (!mark.flush()) {
        throw std::runtime_error("cannot write the emulated bus's mark in " + root());
    }
    watch_listings(*state_);
}

KernelFace::~KernelFace() {
    close_all();
    for (auto& node : state_->nodes) {
        if (node->handler != nullptr) {
            umockdev_testbed_detach_ioctl(state_->testbed, node->devnode.c_str(), nullptr);
            g_object_unref(node->handler);
        }
    }
    if (state_->inotify >= 0) {
        close(state_->inotify);
    }
    g_object_unref(state_->testbed);
}

void KernelFace::mirror_bus() {
    mirror(*state_);
    // The other devices after the adapters plugged in from the start, so
    // that those have the first node numbers (/dev/hidraw0, ...).
    if (!state_->others_added) {
        std::lock_guard<std::mutex> lock(state_->bus_mutex);
        for (int k = 0; k < other_device_count(); ++k) {
            add_other_device(*state_, k);
        }
        state_->others_added = true;
    }
}

namespace {

void mirror(KernelFaceState& face) {
    std::lock_guard<std::mutex> lock(face.bus_mutex);
    forget_closed_files(face);
    count_listings(face);
    const std::vector<ListedAdapter> listed = listed_adapters();
    for (auto& node : face.nodes) {
        if (node->present && !listed_now(listed, *node)) {
            remove_node(face, *node);
            keep_class_folder(face);
        }
    }
    for (const ListedAdapter& adapter : listed) {
        for (int interface = 0; interface < static_cast<int>(adapter.paths.size()); ++interface) {
            if (!has_node(face, adapter, interface)) {
                add_node(face, adapter, interface);
            }
        }
    }
}

} // namespace

void KernelFace::close_all() {
    std::vector<hid_device*> handles;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto& [c, client] : state_->clients) {
            if (client.handle != nullptr) {
                handles.push_back(client.handle);
                client.handle = nullptr;
            }
        }
    }
    for (hid_device* handle : handles) {
        hid_close(handle);
    }
}

bool KernelFace::looked_at_bus() {
    count_listings(*state_);
    std::lock_guard<std::mutex> listing_lock(state_->listing_mutex);
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->listings > 0 || state_->files_opened > 0;
}

std::string KernelFace::root() const {
    gchar* dir = umockdev_testbed_get_root_dir(state_->testbed);
    std::string root = dir;
    g_free(dir);
    return root;
}

} // namespace sim
