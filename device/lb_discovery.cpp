// Finding the adapter, getting it back after a reboot, and letting go of it.
#include "lbMain.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "lb_protocol.h"

namespace {

bool stop_requested() {
    return thread_stop.load(std::memory_order_relaxed);
}

void close_device(hid_device** device) {
    if (*device != nullptr) {
        hid_close(*device);
        *device = nullptr;
    }
}

// One enumeration: true when the identity was listed. The first entry in the
// platform's order is the adapter; no other entry is tried.
bool enumerate_and_open(hid_device_info** devices, hid_device** device, uint16_t vid,
                        uint16_t pid) {
    close_device(device);
    hid_free_enumeration(*devices);
    *devices = hid_enumerate(vid, pid);
    if (*devices == nullptr) {
        return false;
    }
    *device = hid_open_path((*devices)->path);
    if (*device != nullptr) {
        hid_set_nonblocking(*device, 1);
    }
    return true;
}

std::wstring usb_serial_of(const hid_device_info* entry) {
    return entry != nullptr && entry->serial_number != nullptr ? entry->serial_number
                                                               : std::wstring();
}

// A restarted adapter left the bus and took its old handle with it (a
// hidraw node or a Windows handle of an unplugged device fails every call),
// so this probe reaches nothing on an adapter that did restart. One that is
// still answering never acted on the request.
bool still_answers(hid_device* old_handle) {
    HIDLB_SYS_CONFIG probe{};
    return lb_get_config(old_handle, &probe) >= 0;
}

// Only the adapter that was rebooted may receive the post-reboot record. Its
// USB serial string tells it apart when both sides have one; otherwise one
// read of its record's serial does.
bool is_the_rebooted_adapter(const hid_device_info* devices, hid_device* device,
                             const LB_ADAPTER_ID& rebooted) {
    if (lb_count_adapters(devices) != 1) {
        return false; // several listed: no guessing which one came back
    }
    const std::wstring listed = usb_serial_of(devices);
    if (!listed.empty() && !rebooted.usb_serial.empty()) {
        return listed == rebooted.usb_serial;
    }
    uint8_t image[lb::kEepromSysCfgSize];
    if (lb_read_eeprom(device, image, lb::kEepromSysCfgAddress, sizeof image) < 0) {
        return false;
    }
    LB_EEPROM_SYS_CFG found{};
    lb_eeprom_sys_cfg_unpack(image, found);
    return std::memcmp(found.serial, rebooted.serial, sizeof found.serial) == 0;
}

} // namespace

int lb_count_adapters(const hid_device_info* devices) {
    using EntryKind = std::tuple<int, unsigned short, unsigned short>;
    std::map<std::wstring, std::map<EntryKind, int>> alike;
    for (const hid_device_info* e = devices; e != nullptr; e = e->next) {
        ++alike[usb_serial_of(e)][EntryKind{e->interface_number, e->usage_page, e->usage}];
    }
    int adapters = 0;
    for (const auto& [serial, kinds] : alike) {
        int most = 0;
        for (const auto& [kind, entries] : kinds) {
            most = std::max(most, entries);
        }
        adapters += most;
    }
    return adapters;
}

LB_ADAPTER_ID lb_adapter_id(const hid_device_info* devices, const LB_EEPROM_SYS_CFG& record) {
    LB_ADAPTER_ID id{usb_serial_of(devices), {}};
    std::memcpy(id.serial, record.serial, sizeof id.serial);
    return id;
}

int lb_hid_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid) {
    if (stop_requested()) {
        return -1;
    }
    for (int failed = 0;; ++failed) {
        if (enumerate_and_open(devices, device, vid, pid)) {
            return 0;
        }
        if (failed == lb::kMaxFailedEnumerations) {
            return -1;
        }
        LB_SLEEP(lb::kEnumerationPauseMs);
        if (stop_requested()) {
            return -1;
        }
    }
}

int lb_hid_safe_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid,
                          uint16_t pid) {
    for (int failed = 0;; ++failed) {
        if (stop_requested()) {
            return -1;
        }
        if (lb_hid_reconnect(devices, device, vid, pid) == 0) {
            LB_SLEEP(lb::kProbePauseMs);
            // Only an adapter that answers counts as back; the search's
            // lb_cfg stays as it was.
            HIDLB_SYS_CONFIG probe{};
            if (lb_get_config(*device, &probe) >= 0) {
                return 0;
            }
        }
        if (failed == lb::kMaxFailedSafeReconnects) {
            return -1;
        }
    }
}

int lb_reboot_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid,
                        uint32_t guard, const LB_ADAPTER_ID& rebooted) {
    if (lb_reboot(*device, guard) < 0) {
        return -1;
    }
    // The old handle stays open until the first reconnect attempt closes it.
    LB_SLEEP(lb::kRebootSettleMs);
    // Without this, an adapter that ignored the request (a guard its
    // firmware does not accept, or busy) would be found again at once and
    // take the post-reboot record as if it had installed the new image.
    if (!stop_requested() && still_answers(*device)) {
        return -1;
    }
    if (lb_hid_safe_reconnect(devices, device, vid, pid) != 0) {
        // A reconnection cut short by a stop request reports success; the
        // next exchange is refused by the transport and ends the job.
        return stop_requested() ? 0 : -1;
    }
    return is_the_rebooted_adapter(*devices, *device, rebooted) ? 0 : -1;
}

int lb_close(hid_device** device) {
    close_device(device);
    return hid_exit();
}
