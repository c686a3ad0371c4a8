// Finding the adapter, getting it back after a reboot, and letting go of it.
#include "lbMain.h"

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

} // namespace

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
                        uint32_t guard) {
    if (lb_reboot(*device, guard) < 0) {
        return -1;
    }
    // The old handle stays open until the first reconnect attempt closes it.
    LB_SLEEP(lb::kRebootSettleMs);
    if (lb_hid_safe_reconnect(devices, device, vid, pid) == 0) {
        return 0;
    }
    // A reconnection cut short by a stop request reports success; the next
    // exchange is refused by the transport and ends the job.
    return stop_requested() ? 0 : -1;
}

int lb_close(hid_device** device) {
    close_device(device);
    return hid_exit();
}
