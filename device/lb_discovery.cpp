// Finding the adapter, getting it back after a reboot, and letting go of it.
#include "lbMain.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "lb_clock.h"
#include "lb_internal.h"
#include "lb_protocol.h"
#include "lb_retry.h"

namespace {

using lb::Attempt;
using lb::Retried;
using Result = lb_restart_result_t;

void close_device(hid_device** device) {
    if (*device != nullptr) {
        lb_hid_close(*device);
        *device = nullptr;
    }
}

std::wstring usb_serial_of(const hid_device_info* entry) {
    return entry != nullptr && entry->serial_number != nullptr ? entry->serial_number
                                                               : std::wstring();
}

std::string path_of(const hid_device_info* entry) {
    return entry != nullptr && entry->path != nullptr ? entry->path : std::string();
}

uint64_t ms_since(uint64_t start_us) {
    return (lb::clock().now_us() - start_us) / 1000;
}

uint64_t ms_later(uint64_t start_us, unsigned ms) {
    return start_us + uint64_t{ms} * 1000;
}

// Tells the observer the whole seconds since the reboot request, from the
// first on, each time the count has grown. Called after every pause of the
// wait and at the start of its attempts, none of which lasts more than about
// a second.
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

// ---- The plans of discovery's loops ----------------------------------------------

// An empty listing is looked at again after a pause, 11 times in all.
const lb::RetryPlan kEnumerationPlan{lb::kMaxFailedEnumerations + 1, lb::kEnumerationPauseMs, false,
                                     0, 0};
// A reconnection whose new handle does not answer starts afresh; its
// pacing comes from the enumerations and the probe.
const lb::RetryPlan kSafeReconnectPlan{lb::kMaxFailedSafeReconnects + 1, 0, false, 0, 0};
// The pause after the reboot request, in steps a stop request ends.
static_assert(lb::kRebootSettleMs % lb::kRebootSettleStepMs == 0, "whole steps");
const lb::RetryPlan kSettlePlan{lb::kRebootSettleMs / lb::kRebootSettleStepMs,
                                lb::kRebootSettleStepMs, true, 0, 0};

lb::RetryPlan old_handle_plan(uint64_t requested_at_us) {
    return {0, lb::kOldHandlePollPauseMs, false, 0,
            ms_later(requested_at_us, lb::kRebootLeaveBoundMs)};
}

lb::RetryPlan confirm_plan(uint64_t found_at_us) {
    return {0, lb::kConfirmRetryPauseMs, false, 0, ms_later(found_at_us, lb::kConfirmBudgetMs)};
}

// ---- Discovery ------------------------------------------------------------------

// One enumeration: true when the identity was listed. The first entry in the
// platform's order is the adapter; no other entry is tried.
bool enumerate_and_open(hid_device_info** devices, hid_device** device, uint16_t vid,
                        uint16_t pid) {
    close_device(device);
    lb_hid_free_enumeration(*devices);
    *devices = lb_hid_enumerate(vid, pid);
    if (*devices == nullptr) {
        return false;
    }
    *device = lb_hid_open_path((*devices)->path);
    if (*device != nullptr) {
        lb_hid_set_nonblocking(*device, 1);
    }
    return true;
}

// The one question that tells whether an adapter is there: a configuration
// read into a record of its own, so that the search's lb_cfg stays as it was.
// The bootloader version it gave, where asked for.
bool answers(hid_device* device, uint16_t* boot_version = nullptr) {
    HIDLB_SYS_CONFIG probe{};
    if (lb_get_config(device, &probe) < 0) {
        return false;
    }
    if (boot_version != nullptr) {
        *boot_version = probe.bootVersion;
    }
    return true;
}

// ---- Telling adapters apart ----------------------------------------------------------

using EntryKind = std::tuple<int, unsigned short, unsigned short>;

EntryKind kind_of(const hid_device_info* e) {
    return EntryKind{e->interface_number, e->usage_page, e->usage};
}

int count_adapters(const std::vector<const hid_device_info*>& entries) {
    std::map<std::wstring, std::map<EntryKind, int>> alike;
    for (const hid_device_info* e : entries) {
        ++alike[usb_serial_of(e)][kind_of(e)];
    }
    int adapters = 0;
    for (const auto& [serial, kinds] : alike) {
        int most = 0;
        for (const auto& [kind, entries_of_kind] : kinds) {
            most = std::max(most, entries_of_kind);
        }
        adapters += most;
    }
    return adapters;
}

std::vector<const hid_device_info*> entries_of(const hid_device_info* list) {
    std::vector<const hid_device_info*> entries;
    for (const hid_device_info* e = list; e != nullptr; e = e->next) {
        entries.push_back(e);
    }
    return entries;
}

// ---- The restart -----------------------------------------------------------------------

// Where the restarted adapter is looked for, and what it must prove.
struct Sought {
    uint16_t vid;
    uint16_t pid;
    const LB_ADAPTER_ID& id;
    std::string path; // where it was open
    std::string port; // behind path; empty: not known
    // Where the port is not known: the paths of the other entries listed
    // when it was found; those adapters stayed where they were.
    std::vector<std::string> others;
};

bool listed_at(const Sought& sought, const std::string& path) {
    hid_device_info* list = lb_hid_enumerate(sought.vid, sought.pid);
    bool found = false;
    for (const hid_device_info* e = list; e != nullptr && !found; e = e->next) {
        found = path_of(e) == path;
    }
    lb_hid_free_enumeration(list);
    return found;
}

// A handle of the adapter at the request: answering, or not. A failing
// fetch is asked again only while the handle's node is still listed; once
// it is gone, so is the adapter, and no answer can come.
bool old_handle_answers(hid_device* old_handle, const Sought& sought) {
    HIDLB_SYS_CONFIG probe{};
    const lb::LeftTheBus left = [&] { return !listed_at(sought, sought.path); };
    return lb::get_config(old_handle, &probe, left) >= 0;
}

// A restarted adapter left the bus and took its old handle with it (a
// hidraw node or a Windows handle of an unplugged device fails every call),
// so these probes reach nothing once it has restarted. One that is still
// answering at the bound never acted on the request.
Retried wait_for_old_handle_to_die(hid_device* old_handle, const Sought& sought,
                                   uint64_t requested_at_us) {
    const auto probe = [&] {
        tell_seconds_waited();
        return old_handle_answers(old_handle, sought) ? Attempt::Again : Attempt::Succeeded;
    };
    return lb::retry(old_handle_plan(requested_at_us), probe, tell_seconds_waited);
}

// Retries a read that a restarted adapter, still starting up, may miss,
// until it succeeds, a stop is requested or the budget is spent.
template <typename Read> bool read_within_budget(Read read, uint64_t found_at_us) {
    const auto attempt = [&] {
        tell_seconds_waited();
        return read() ? Attempt::Succeeded : Attempt::Again;
    };
    return lb::retry(confirm_plan(found_at_us), attempt, tell_seconds_waited) == Retried::Succeeded;
}

// The entries that may be the restarted adapter, one per adapter: those at
// its port, or, where the port is not known, those not listed elsewhere
// when it was found. Several adapters at its port: *several is set.
std::vector<std::string> candidates(const hid_device_info* list, const Sought& sought,
                                    bool* several) {
    std::vector<const hid_device_info*> there;
    for (const hid_device_info* e : entries_of(list)) {
        const std::string path = path_of(e);
        const bool elsewhere =
            sought.port.empty()
                ? std::find(sought.others.begin(), sought.others.end(), path) != sought.others.end()
                : lb_usb_port(path.c_str()) != sought.port;
        if (!elsewhere) {
            there.push_back(e);
        }
    }
    *several = !sought.port.empty() && count_adapters(there) > 1;
    // Every adapter lists one entry of each kind: the first entry's kind
    // stands for each adapter once.
    std::vector<std::string> paths;
    for (const hid_device_info* e : there) {
        if (kind_of(e) == kind_of(there.front())) {
            paths.push_back(path_of(e));
        }
    }
    return paths;
}

bool carries_serial(hid_device* device, const LB_ADAPTER_ID& id, uint64_t found_at_us, bool* read) {
    uint8_t image[lb::kEepromSysCfgSize];
    const auto read_record = [&] {
        return lb_read_eeprom(device, image, lb::kEepromSysCfgAddress, sizeof image) >= 0;
    };
    *read = read_within_budget(read_record, found_at_us);
    if (!*read) {
        return false;
    }
    LB_EEPROM_SYS_CFG found{};
    lb_eeprom_sys_cfg_unpack(image, found);
    static_assert(sizeof found.serial == sizeof id.record_serial, "whole serials compared");
    return std::memcmp(found.serial, id.record_serial, sizeof found.serial) == 0;
}

hid_device* open_at(const std::string& path) {
    hid_device* device = lb_hid_open_path(path.c_str());
    if (device != nullptr) {
        lb_hid_set_nonblocking(device, 1);
    }
    return device;
}

// One look at the adapters that may be the restarted one. Succeeded: *device
// is it; Failed: *why says what was seen; Again: nothing that tells yet.
class Look {
  public:
    Look(hid_device_info** devices, const Sought& sought) : devices_(devices), sought_(sought) {}

    Attempt operator()(hid_device** device, uint64_t* found_at_us, Result* why) {
        tell_seconds_waited();
        bool several = false;
        std::vector<std::string> paths;
        const auto list_them = [&] {
            lb_hid_free_enumeration(*devices_);
            *devices_ = lb_hid_enumerate(sought_.vid, sought_.pid);
            paths = candidates(*devices_, sought_, &several);
            return paths.empty() ? Attempt::Again : Attempt::Succeeded;
        };
        if (lb::retry(kEnumerationPlan, list_them, tell_seconds_waited) != Retried::Succeeded) {
            return Attempt::Again;
        }
        if (several) {
            *why = Result::SeveralAdapters;
            return Attempt::Failed;
        }
        LB_SLEEP(lb::kProbePauseMs);
        return ask_each(paths, device, found_at_us, why);
    }

  private:
    Attempt ask_each(const std::vector<std::string>& paths, hid_device** device,
                     uint64_t* found_at_us, Result* why) {
        std::vector<hid_device*> matches;
        bool differs = false;
        for (const std::string& path : paths) {
            hid_device* candidate = open_at(path);
            uint16_t boot_version = 0;
            if (candidate == nullptr || !answers(candidate, &boot_version)) {
                close_device(&candidate);
                continue;
            }
            const uint64_t answered_at = lb::clock().now_us();
            bool read = false;
            if (carries_serial(candidate, sought_.id, answered_at, &read)) {
                *found_at_us = answered_at;
                found_boot_version_ = boot_version;
                matches.push_back(candidate);
                continue;
            }
            close_device(&candidate);
            if (!read) {
                close_all(matches);
                *why = lb_stop_requested() ? Result::Stopped : Result::ReadsTimedOut;
                return Attempt::Failed;
            }
            differs = true;
        }
        if (matches.size() > 1) {
            close_all(matches);
            *why = Result::SeveralAdapters;
            return Attempt::Failed;
        }
        if (matches.size() == 1) {
            *device = matches.front();
            return Attempt::Succeeded;
        }
        // The only adapter there is another one. Among several, the
        // restarted one may not be back yet.
        if (differs && paths.size() == 1) {
            *why = Result::SerialDiffers;
            return Attempt::Failed;
        }
        return Attempt::Again;
    }

    static void close_all(std::vector<hid_device*>& handles) {
        for (hid_device*& h : handles) {
            close_device(&h);
        }
    }

  public:
    // The bootloader version the adapter found gave in its configuration.
    uint16_t found_boot_version() const { return found_boot_version_; }

  private:
    hid_device_info** devices_;
    const Sought& sought_;
    uint16_t found_boot_version_ = 0;
};

// Evidence that the adapter restarted, not merely fell silent for a moment:
// the bootloader version the restart was to install, where that version
// tells; otherwise the handle open at the request, which dies with a
// restart and answers again after a silent moment.
Result restarted(hid_device* device, hid_device* old_handle, const Sought& sought,
                 int boot_version_after, uint64_t found_at_us) {
    if (boot_version_after == LB_BOOT_VERSION_UNCHECKED) {
        return old_handle_answers(old_handle, sought) ? Result::NotRestarted : Result::Confirmed;
    }
    HIDLB_SYS_CONFIG found{};
    const auto read_config = [&] { return lb_get_config(device, &found) >= 0; };
    if (!read_within_budget(read_config, found_at_us)) {
        return lb_stop_requested() ? Result::Stopped : Result::ReadsTimedOut;
    }
    return found.bootVersion == boot_version_after ? Result::Confirmed : Result::OtherBootloader;
}

// Looks for the restarted adapter and checks that it restarted.
Result find_again(hid_device_info** devices, hid_device** device, hid_device* old_handle,
                  const Sought& sought, int boot_version_after, uint16_t* boot_version_found) {
    Look look(devices, sought);
    uint64_t found_at_us = 0;
    Result why = Result::NotFound;
    const auto attempt = [&] { return look(device, &found_at_us, &why); };
    switch (lb::retry(kSafeReconnectPlan, attempt)) {
    case Retried::Succeeded:
        break;
    case Retried::Stopped:
        return Result::Stopped;
    case Retried::Failed:
        return why;
    case Retried::Exhausted:
        return lb_stop_requested() ? Result::Stopped : Result::NotFound;
    }
    *boot_version_found = look.found_boot_version();
    const Result evidence = restarted(*device, old_handle, sought, boot_version_after, found_at_us);
    if (evidence != Result::Confirmed && evidence != Result::Stopped) {
        close_device(device);
    }
    return evidence;
}

Sought sought_after_reboot(const hid_device_info* devices, uint16_t vid, uint16_t pid,
                           const LB_ADAPTER_ID& id) {
    Sought sought{vid, pid, id, id.path, id.port, {}};
    if (id.path.empty()) {
        sought.path = path_of(devices);
        sought.port = lb_usb_port(sought.path.c_str());
    }
    for (const hid_device_info* e : entries_of(devices)) {
        if (path_of(e) != sought.path) {
            sought.others.push_back(path_of(e));
        }
    }
    return sought;
}

Result reboot_and_find_again(hid_device_info** devices, hid_device** device, uint16_t vid,
                             uint16_t pid, uint32_t guard, const LB_ADAPTER_ID& rebooted,
                             int boot_version_after, uint16_t* boot_version_found) {
    const uint64_t requested_at_us = lb::clock().now_us();
    const RestartWaitScope wait(requested_at_us);
    const Sought sought = sought_after_reboot(*devices, vid, pid, rebooted);
    lb_reboot(*device, guard);
    // The old handle stays open until the restart is confirmed. The pause
    // is taken in short steps, so that the window can count it and a stop
    // request (the window closing) ends it at once.
    lb::retry(
        kSettlePlan, [] { return Attempt::Again; }, tell_seconds_waited);
    // Without this, an adapter that ignored the request (a guard its
    // firmware does not accept, or busy) would be found again at once and
    // take the post-reboot record as if it had installed the new image. A
    // stop request ends the wait as if the adapter had left: the next
    // exchange is refused anyway.
    if (wait_for_old_handle_to_die(*device, sought, requested_at_us) == Retried::Exhausted) {
        return Result::StillAnswering;
    }
    // Kept open beside the new handle until the restart is confirmed: an
    // adapter that was only silent answers on it again.
    hid_device* old_handle = *device;
    *device = nullptr;
    const Result result =
        find_again(devices, device, old_handle, sought, boot_version_after, boot_version_found);
    close_device(&old_handle);
    return result;
}

} // namespace

int lb_count_adapters(const hid_device_info* devices) {
    return count_adapters(entries_of(devices));
}

LB_ADAPTER_ID lb_adapter_id(const LB_EEPROM_SYS_CFG& record, const char* path) {
    LB_ADAPTER_ID id{};
    std::memcpy(id.record_serial, record.serial, sizeof id.record_serial);
    if (path != nullptr) {
        id.path = path;
        id.port = lb_usb_port(path);
    }
    return id;
}

int lb_hid_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid) {
    const auto enumerate_once = [&] {
        return enumerate_and_open(devices, device, vid, pid) ? Attempt::Succeeded : Attempt::Again;
    };
    return lb::retry(kEnumerationPlan, enumerate_once, tell_seconds_waited) == Retried::Succeeded
               ? 0
               : -1;
}

int lb_hid_safe_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid,
                          uint16_t pid) {
    const auto reconnect_once = [&] {
        tell_seconds_waited();
        if (lb_hid_reconnect(devices, device, vid, pid) != 0) {
            return Attempt::Again;
        }
        LB_SLEEP(lb::kProbePauseMs);
        return answers(*device) ? Attempt::Succeeded : Attempt::Again;
    };
    return lb::retry(kSafeReconnectPlan, reconnect_once) == Retried::Succeeded ? 0 : -1;
}

int lb_reboot_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid,
                        uint32_t guard, const LB_ADAPTER_ID& rebooted, int boot_version_after,
                        lb_restart_result_t* result, uint16_t* boot_version_found) {
    uint16_t boot_version = 0;
    const Result outcome = reboot_and_find_again(devices, device, vid, pid, guard, rebooted,
                                                 boot_version_after, &boot_version);
    if (boot_version_found != nullptr && outcome == Result::Confirmed) {
        *boot_version_found = boot_version;
    }
    if (result != nullptr) {
        *result = outcome;
    }
    // A reconnection cut short by a stop request reports success; the next
    // exchange is refused by the transport and ends the job.
    return outcome == Result::Confirmed || outcome == Result::Stopped ? 0 : -1;
}

const char* lb_restart_result_name(lb_restart_result_t result) {
    switch (result) {
    case Result::Confirmed:
        return "confirmed";
    case Result::Stopped:
        return "stopped";
    case Result::StillAnswering:
        return "still-answering";
    case Result::SeveralAdapters:
        return "several-adapters";
    case Result::SerialDiffers:
        return "serial-differs";
    case Result::ReadsTimedOut:
        return "reads-timed-out";
    case Result::NotFound:
        return "not-found";
    case Result::NotRestarted:
        return "not-restarted";
    case Result::OtherBootloader:
        return "other-bootloader";
    }
    return "";
}

void lb_set_reconnect_observer(lb_reconnect_observer observer, void* context) {
    lb_restart_wait& wait = lb_current_context().restart_wait;
    wait.observer = observer;
    wait.context = context;
}

int lb_close(hid_device** device) {
    close_device(device);
    return lb_hid_exit();
}
