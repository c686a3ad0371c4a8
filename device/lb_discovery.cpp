// Finding the adapter, getting it back after a reboot, and letting go of it.
#include "lbMain.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "lb_clock.h"
#include "lb_protocol.h"

namespace {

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

// The one question that tells whether an adapter is there: a configuration
// read into a record of its own, so that the search's lb_cfg stays as it was.
bool answers(hid_device* device) {
    HIDLB_SYS_CONFIG probe{};
    return lb_get_config(device, &probe) >= 0;
}

uint64_t ms_since(uint64_t start_us) {
    return (lb::clock().now_us() - start_us) / 1000;
}

// Tells the observer the whole seconds since the reboot request, from the
// first on, each time the count has grown. Called from every loop of the
// wait, each of whose turns lasts about a second at most.
void tell_seconds_waited() {
    lb_restart_wait& w = lb_current_context().restart_wait;
    if (!w.active || w.observer == nullptr) {
        return;
    }
    const auto seconds = static_cast<unsigned>(ms_since(w.requested_at_us) / 1000);
    if (seconds > w.told_seconds) {
        w.told_seconds = seconds;
        w.observer(seconds, w.context);
    }
}

// The wait of one reboot request, for as long as lb_reboot_reconnect runs.
// Every wait counts from its own request: a second one in the same run
// starts again at one second.
class RestartWaitScope {
  public:
    explicit RestartWaitScope(uint64_t requested_at_us) : wait(lb_current_context().restart_wait) {
        wait.active = true;
        wait.requested_at_us = requested_at_us;
        wait.told_seconds = 0;
    }
    ~RestartWaitScope() { wait.active = false; }
    RestartWaitScope(const RestartWaitScope&) = delete;
    RestartWaitScope& operator=(const RestartWaitScope&) = delete;

  private:
    lb_restart_wait& wait;
};

// What became of the handle open at the reboot request.
enum class OldHandle { Left, StillAnswering, StopRequested };

// A restarted adapter left the bus and took its old handle with it (a
// hidraw node or a Windows handle of an unplugged device fails every call),
// so these probes reach nothing once it has restarted. One that is still
// answering at the bound never acted on the request.
OldHandle wait_for_old_handle_to_die(hid_device* old_handle, uint64_t requested_at_us) {
    for (;;) {
        tell_seconds_waited();
        if (lb_stop_requested()) {
            return OldHandle::StopRequested;
        }
        if (!answers(old_handle)) {
            return OldHandle::Left;
        }
        if (ms_since(requested_at_us) >= lb::kRebootLeaveBoundMs) {
            return OldHandle::StillAnswering;
        }
        LB_SLEEP(lb::kOldHandlePollPauseMs);
    }
}

bool budget_spent(uint64_t started_us) {
    return ms_since(started_us) >= lb::kConfirmBudgetMs;
}

// Retries a read that a restarted adapter, still starting up, may miss,
// until it succeeds, a stop is requested or the budget is spent.
template <typename Read> bool read_within_budget(Read read, uint64_t started_us) {
    for (;;) {
        tell_seconds_waited();
        if (read()) {
            return true;
        }
        if (lb_stop_requested() || budget_spent(started_us)) {
            return false;
        }
        LB_SLEEP(lb::kConfirmRetryPauseMs);
    }
}

// Only the adapter that was rebooted may receive the post-reboot record, and
// only its record can tell: one adapter listed, and a read of its record
// whose serial is, in all 16 bytes, the one written before the reboot.
bool is_the_rebooted_adapter(const hid_device_info* devices, hid_device* device,
                             const LB_ADAPTER_ID& rebooted, uint64_t started_us) {
    if (lb_count_adapters(devices) != 1) {
        return false; // several listed: no guessing which one came back
    }
    uint8_t image[lb::kEepromSysCfgSize];
    const auto read_record = [&] {
        return lb_read_eeprom(device, image, lb::kEepromSysCfgAddress, sizeof image) >= 0;
    };
    if (!read_within_budget(read_record, started_us)) {
        return false;
    }
    LB_EEPROM_SYS_CFG found{};
    lb_eeprom_sys_cfg_unpack(image, found);
    static_assert(sizeof found.serial == sizeof rebooted.record_serial, "whole serials compared");
    return std::memcmp(found.serial, rebooted.record_serial, sizeof found.serial) == 0;
}

// Evidence that the adapter restarted, not merely fell silent for a moment:
// the bootloader version the restart was to install, where that version
// tells; otherwise the handle open at the request, which dies with a
// restart and answers again after a silent moment.
bool restarted(hid_device* device, hid_device* old_handle, int boot_version_after,
               uint64_t started_us) {
    if (boot_version_after == LB_BOOT_VERSION_UNCHECKED) {
        return !answers(old_handle);
    }
    HIDLB_SYS_CONFIG found{};
    const auto read_config = [&] { return lb_get_config(device, &found) >= 0; };
    return read_within_budget(read_config, started_us) && found.bootVersion == boot_version_after;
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

LB_ADAPTER_ID lb_adapter_id(const LB_EEPROM_SYS_CFG& record) {
    LB_ADAPTER_ID id{};
    std::memcpy(id.record_serial, record.serial, sizeof id.record_serial);
    return id;
}

int lb_hid_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid) {
    if (lb_stop_requested()) {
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
        tell_seconds_waited();
        if (lb_stop_requested()) {
            return -1;
        }
    }
}

int lb_hid_safe_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid,
                          uint16_t pid) {
    for (int failed = 0;; ++failed) {
        tell_seconds_waited();
        if (lb_stop_requested()) {
            return -1;
        }
        if (lb_hid_reconnect(devices, device, vid, pid) == 0) {
            LB_SLEEP(lb::kProbePauseMs);
            if (answers(*device)) {
                return 0;
            }
        }
        if (failed == lb::kMaxFailedSafeReconnects) {
            return -1;
        }
    }
}

int lb_reboot_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid,
                        uint32_t guard, const LB_ADAPTER_ID& rebooted, int boot_version_after) {
    const uint64_t requested_at_us = lb::clock().now_us();
    const RestartWaitScope wait(requested_at_us);
    if (lb_reboot(*device, guard) < 0) {
        return -1;
    }
    // The old handle stays open until the first reconnect attempt closes
    // it. The pause is taken in short steps, so that the window can count
    // it and a stop request (the window closing) ends it at once.
    for (unsigned paused = 0; paused < lb::kRebootSettleMs && !lb_stop_requested();
         paused += lb::kRebootSettleStepMs) {
        LB_SLEEP(std::min(lb::kRebootSettleStepMs, lb::kRebootSettleMs - paused));
        tell_seconds_waited();
    }
    // Without this, an adapter that ignored the request (a guard its
    // firmware does not accept, or busy) would be found again at once and
    // take the post-reboot record as if it had installed the new image. A
    // stop request ends the wait as if the adapter had left: the next
    // exchange is refused anyway.
    if (wait_for_old_handle_to_die(*device, requested_at_us) == OldHandle::StillAnswering) {
        return -1;
    }
    // Kept open beside the new handle until the restart is confirmed: an
    // adapter that was only silent answers on it again.
    hid_device* old_handle = *device;
    *device = nullptr;
    int result = 0;
    if (lb_hid_safe_reconnect(devices, device, vid, pid) != 0) {
        // A reconnection cut short by a stop request reports success; the
        // next exchange is refused by the transport and ends the job.
        result = lb_stop_requested() ? 0 : -1;
    } else {
        const uint64_t found_at_us = lb::clock().now_us();
        const bool confirmed = is_the_rebooted_adapter(*devices, *device, rebooted, found_at_us) &&
                               restarted(*device, old_handle, boot_version_after, found_at_us);
        result = confirmed ? 0 : -1;
    }
    close_device(&old_handle);
    return result;
}

void lb_set_reconnect_observer(lb_reconnect_observer observer, void* context) {
    lb_restart_wait& wait = lb_current_context().restart_wait;
    wait.observer = observer;
    wait.context = context;
}

int lb_close(hid_device** device) {
    close_device(device);
    return hid_exit();
}
