// The kernel's face of the simulated adapter, seen through Debian's hidapi
// (libhidapi-hidraw) as the tool sees a real adapter: run under
// lumo-umockdev with LUMO_SIM='usb_serial=LBK1;reboot_ms=300;port=1-2.3'. Checks what
// the listing says, the counts the feature reports return, that a restart
// takes the node away (calls on it fail with ENODEV, its path no longer
// opens) and brings the adapter back as another node on the same port, and
// prints the round trip of a feature report. Exit status 0 when all holds;
// each failure printed with the values seen.
#include <hidapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include <unistd.h>

#include "lb_protocol.h"
#include "le.h"

namespace {

constexpr size_t kRequestLength = lb::kFeatureRequestLength;
constexpr size_t kReplyLength = lb::kConfigReplyLength;

void config_request(unsigned char* request) {
    std::memset(request, 0, kRequestLength);
    request[lb::kReqCommand] = lb::kCmdGetConfig;
    request[lb::kReqLength] = lb::kLenGetConfig;
}

void reboot_request(unsigned char* request) {
    std::memset(request, 0, kRequestLength);
    request[lb::kReqCommand] = lb::kCmdSystemAction;
    request[lb::kReqLength] = lb::kLenSystemAction;
    lb::put_le32(&request[lb::kActionGuard], lb::kRebootGuard);
    request[lb::kActionCode] = lb::kActionReboot;
}

int failures = 0;

#define EXPECT(condition, ...)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ++failures;                                                                            \
            printf("FAIL %s: ", #condition);                                                       \
            printf(__VA_ARGS__);                                                                   \
            printf("\n");                                                                          \
        }                                                                                          \
    } while (0)

double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// The one adapter listed, its path copied into `path`; 0 when none.
int find_adapter(char* path, size_t size, struct hid_device_info* seen) {
    struct hid_device_info* all = hid_enumerate(lb::kVendorId, lb::kProductId);
    int n = 0;
    for (struct hid_device_info* d = all; d != nullptr; d = d->next) {
        ++n;
        snprintf(path, size, "%s", d->path);
        if (seen != nullptr) {
            *seen = *d;
            seen->next = nullptr;
        }
    }
    if (seen != nullptr && n == 1) {
        EXPECT(all->usage_page == 0xFF00 && all->usage == 1, "usage page 0x%04x usage %u",
               all->usage_page, all->usage);
        EXPECT(all->interface_number == 0, "interface %d", all->interface_number);
        EXPECT(all->release_number == 0x0100, "release 0x%04x", all->release_number);
        EXPECT(all->serial_number != nullptr && wcscmp(all->serial_number, L"LBK1") == 0,
               "serial %ls", all->serial_number ? all->serial_number : L"(null)");
        EXPECT(all->manufacturer_string != nullptr &&
                   wcscmp(all->manufacturer_string, L"Lumo") == 0,
               "manufacturer %ls", all->manufacturer_string ? all->manufacturer_string : L"(null)");
        EXPECT(all->product_string != nullptr && wcscmp(all->product_string, L"Lumo Bridge") == 0,
               "product %ls", all->product_string ? all->product_string : L"(null)");
        EXPECT(all->bus_type == HID_API_BUS_USB, "bus %d", static_cast<int>(all->bus_type));
    }
    hid_free_enumeration(all);
    return n;
}

int config_round_trip(hid_device* device, unsigned char reply[kReplyLength]) {
    unsigned char request[kRequestLength];
    config_request(request);
    const int sent = hid_send_feature_report(device, request, sizeof request);
    if (sent != static_cast<int>(sizeof request)) {
        return sent;
    }
    memset(reply, 0, kReplyLength);
    return hid_get_feature_report(device, reply, kReplyLength);
}

// The USB port a hidraw node's device is on ("1-2.1"), from its sysfs link.
std::string port_of(const char* node_path) {
    const std::string name = std::strrchr(node_path, '/') + 1;
    char target[512] = "";
    const ssize_t n = readlink(("/sys/class/hidraw/" + name).c_str(), target, sizeof target - 1);
    const std::string link = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    const size_t interface = link.find(":1.");
    const size_t start = link.rfind('/', interface);
    return interface == std::string::npos ? "" : link.substr(start + 1, interface - start - 1);
}

} // namespace

int main() {
    char path[64] = "";
    struct hid_device_info seen;
    EXPECT(hid_init() == 0, "hid_init");
    EXPECT(find_adapter(path, sizeof path, &seen) == 1, "adapters listed");
    EXPECT(strcmp(path, "/dev/hidraw0") == 0, "path %s", path);

    const std::string port = port_of(path);
    EXPECT(port == "1-2.3", "port %s", port.c_str());
    hid_device* device = hid_open_path(path);
    EXPECT(device != nullptr, "open %s: %ls", path, hid_error(nullptr));
    if (device == nullptr) {
        return 1;
    }
    unsigned char reply[kReplyLength];
    // The count includes the report-ID byte, as hidraw's HIDIOCGFEATURE.
    int got = config_round_trip(device, reply);
    EXPECT(got == static_cast<int>(kReplyLength), "config fetch returned %d", got);
    EXPECT(reply[0] == 0 && reply[1] == 0x02 && reply[2] == 0x02, "config reply %02x %02x %02x",
           reply[0], reply[1], reply[2]);

    enum { kRounds = 2000 };
    const double started = now_ms();
    for (int i = 0; i < kRounds; ++i) {
        got = config_round_trip(device, reply);
        if (got != static_cast<int>(kReplyLength)) {
            EXPECT(got == static_cast<int>(kReplyLength), "round %d returned %d", i, got);
            break;
        }
    }
    printf("feature report round trip (send + fetch): %.3f ms over %d rounds\n",
           (now_ms() - started) / kRounds, kRounds);

    // The restart: the node goes, calls on it fail as on a device gone.
    unsigned char reboot[kRequestLength];
    reboot_request(reboot);
    EXPECT(hid_send_feature_report(device, reboot, sizeof reboot) ==
               static_cast<int>(sizeof reboot),
           "reboot request");
    got = hid_get_feature_report(device, reply, sizeof reply);
    EXPECT(got == -1, "fetch on the old node returned %d", got);
    const wchar_t* why = hid_error(device);
    EXPECT(why != nullptr && wcsstr(why, L"No such device") != nullptr, "the old node's error: %ls",
           why ? why : L"(null)");
    unsigned char report[lb::kOutputReportLength] = {};
    got = hid_write(device, report, sizeof report);
    EXPECT(got == -1 && wcsstr(hid_error(device), L"No such device") != nullptr,
           "write on the old node returned %d: %ls", got, hid_error(device));
    hid_close(device);
    hid_device* again = hid_open_path(path);
    EXPECT(again == nullptr, "the old path %s opens again after the restart", path);
    if (again != nullptr) {
        hid_close(again);
    }

    // Back as a new node: the next hidraw number (0 was the adapter's, 1 is
    // the other device's, plugged in after it).
    char back[64] = "";
    int listed = 0;
    for (int i = 0; i < 100 && (listed = find_adapter(back, sizeof back, nullptr)) == 0; ++i) {
        sleep_ms(20);
    }
    EXPECT(listed == 1, "the restarted adapter was listed %d times", listed);
    EXPECT(strcmp(back, "/dev/hidraw2") == 0, "back as %s", back);
    EXPECT(port_of(back) == port, "back on port %s, not %s", port_of(back).c_str(), port.c_str());
    device = hid_open_path(back);
    EXPECT(device != nullptr, "open %s", back);
    if (device != nullptr) {
        got = config_round_trip(device, reply);
        EXPECT(got == static_cast<int>(kReplyLength), "config fetch after the restart returned %d",
               got);
        hid_close(device);
    }
    hid_exit();
    printf("%s\n", failures == 0 ? "kernel face holds" : "kernel face differs");
    return failures == 0 ? 0 : 1;
}
