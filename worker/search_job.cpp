#include "search_job.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "adapter_facts.h"
#include "firmware_versions.h"
#include "lbMain.h"
#include "lb_clock.h"
#include "lb_protocol.h"
#include "update_job.h"

namespace lumo {

namespace {

void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text) {
        auto c = static_cast<uint32_t>(*text);
        // Windows gives a character outside the basic plane as a pair.
        if (IsHighSurrogate(c) && IsLowSurrogate(static_cast<uint32_t>(text[1]))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[1]) - 0xDC00);
            ++text;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
            c = kReplacement;
        }
        AppendUtf8(c, out);
    }
    return out;
}

std::vector<ListedAdapter> ListAdapters() {
    hid_device_info* devices = lb_hid_enumerate(lb::kVendorId, lb::kProductId);
    // As lb_count_adapters counts them: an adapter lists an entry per
    // interface under its serial string, and entries alike in serial,
    // interface and usage are different adapters. Each adapter is taken by
    // its entry of the kind its serial lists most often.
    using EntryKind = std::tuple<int, unsigned short, unsigned short>;
    std::vector<std::wstring> serials; // in the order first listed
    std::map<std::wstring, std::map<EntryKind, std::vector<const hid_device_info*>>> alike;
    for (const hid_device_info* e = devices; e != nullptr; e = e->next) {
        const std::wstring serial = e->serial_number != nullptr ? e->serial_number : L"";
        if (alike.find(serial) == alike.end()) {
            serials.push_back(serial);
        }
        alike[serial][EntryKind{e->interface_number, e->usage_page, e->usage}].push_back(e);
    }
    std::vector<ListedAdapter> adapters;
    for (const std::wstring& serial : serials) {
        const std::vector<const hid_device_info*>* most = nullptr;
        for (const auto& [kind, entries] : alike[serial]) {
            if (most == nullptr || entries.size() > most->size()) {
                most = &entries;
            }
        }
        for (const hid_device_info* e : *most) {
            const std::string path = e->path != nullptr ? e->path : "";
            adapters.push_back({path, Utf8(e->serial_number), lb_usb_port(path.c_str())});
        }
    }
    lb_hid_free_enumeration(devices);
    return adapters;
}

SearchJob::SearchJob(JobReporter& reporter, const SearchOptions& options)
    : reporter(reporter), options(options) {
    outcome_.job = JobKind::Search;
}

int SearchJob::SearchDevice() {
    return Search(nullptr);
}

int SearchJob::SearchDeviceAt(const std::string& path) {
    return Search(&path);
}

int SearchJob::Search(const std::string* path) {
    const uint64_t started_ms = lb::NowMs();
    LeaveForTheUpdate(nullptr);
    // A search never sees a record left over from an earlier one.
    lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
    reporter.Say({MessageId::Searching});

    SearchReading reading;
    reading.force_app = options.force_app;
    reading.force_boot = options.force_boot;
    reading.may_write = options.may_write;
    if (ReadAdapter(path, reading)) {
        const SearchDecision decision = DecideSearch(reading);
        LeaveForTheUpdate(&decision);
        outcome_.outcome = Outcome::Finished;
        outcome_.adapter_read = true;
        outcome_.decision = decision;
        const AdapterFacts facts = FactsOf(reading, record_kept_);
        outcome_.adapter.serial = facts.serial;
        outcome_.adapter.record = facts.record;
        outcome_.adapter.versions_known = facts.versions_known;
        outcome_.adapter.versions = facts.versions;
    } else if (lb_stop_requested()) {
        outcome_.outcome = Outcome::Interrupted;
    }
    outcome_.elapsed_ms = lb::NowMs() - started_ms;
    reporter.Result(outcome_);
    return outcome_.outcome == Outcome::Finished && outcome_.decision.offer_update ? 0 : -1;
}

bool SearchJob::Fail(Outcome outcome, FailReason reason, Refusal refusal) {
    outcome_.outcome = outcome;
    outcome_.reason = reason;
    outcome_.refusal = refusal;
    return false;
}

bool SearchJob::FindTheOneAdapter() {
    if (lb_hid_reconnect(&pDevices, &pHidDevice, lb::kVendorId, lb::kProductId) < 0) {
        return Fail(Outcome::Failed, FailReason::NoAdapter);
    }
    outcome_.adapter.path = pDevices->path != nullptr ? pDevices->path : "";
    outcome_.adapter.usb_serial = Utf8(pDevices->serial_number);
    // Which of several adapters is the one to update is the user's choice,
    // not the enumeration order's.
    if (lb_count_adapters(pDevices) > 1) {
        return Fail(Outcome::Refused, FailReason::None, Refusal::SeveralAdapters);
    }
    return true;
}

// Nothing is asked of an adapter another run talks to: its requests would
// land in the middle of that run's.
bool SearchJob::Lock(const std::string& path) {
    outcome_.adapter.path = path;
    outcome_.adapter.port = lb_usb_port(path.c_str());
    auto taken =
        std::make_unique<AdapterLock>(LockPlaceOf(outcome_.adapter.port, path), options.program);
    if (!taken->held()) {
        outcome_.held_by = taken->holder();
        if (pHidDevice != nullptr) {
            lb_hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
        return Fail(Outcome::Refused, FailReason::None, Refusal::AdapterInUse);
    }
    lock = std::move(taken);
    return true;
}

// Opened as discovery opens an adapter, the list of the same moment kept
// beside it.
bool SearchJob::OpenAdapterAt(const std::string& path) {
    outcome_.adapter.path = path;
    if (lb_stop_requested()) {
        return Fail(Outcome::Failed, FailReason::NoAdapter);
    }
    if (pHidDevice != nullptr) {
        lb_hid_close(pHidDevice);
        pHidDevice = nullptr;
    }
    lb_hid_free_enumeration(pDevices);
    pDevices = lb_hid_enumerate(lb::kVendorId, lb::kProductId);
    for (const hid_device_info* e = pDevices; e != nullptr; e = e->next) {
        if (e->path != nullptr && path == e->path) {
            outcome_.adapter.usb_serial = Utf8(e->serial_number);
        }
    }
    pHidDevice = lb_hid_open_path(path.c_str());
    if (pHidDevice != nullptr) {
        lb_hid_set_nonblocking(pHidDevice, 1);
    }
    return true;
}

// Reads what the decision needs; false, with the outcome set, when the
// adapter cannot be found or read.
bool SearchJob::ReadAdapter(const std::string* path, SearchReading& reading) {
    // Nothing is opened that another run holds; the window's search knows
    // its adapter only once discovery has opened it.
    const bool found = path != nullptr ? Lock(*path) && OpenAdapterAt(*path)
                                       : FindTheOneAdapter() && Lock(outcome_.adapter.path);
    if (!found) {
        return false;
    }
    if (pHidDevice == nullptr) {
        return Fail(Outcome::Failed, FailReason::NoAdapter);
    }
    // An adapter that does not answer must not leave "Searching Device...."
    // standing after the search has ended.
    if (lb_get_config(pHidDevice, &lb_cfg) < 0) {
        return Fail(Outcome::Failed, FailReason::AdapterUnreadable);
    }
    reading.boot_version = lb_cfg.bootVersion;
    record_kept_ = reading.boot_version >= kBootVersionWithEepromRecord;
    if (record_kept_) {
        if (lb_eeprom_sys_cfg_read(pHidDevice) < 0) {
            return Fail(Outcome::Failed, FailReason::AdapterUnreadable);
        }
        if (lb_eeprom_sys_cfg_check() != 0) {
            // The serial is what tells adapters apart: never lose it to the
            // defaults while it can still be read.
            const LB_EEPROM_SYS_CFG damaged = lb_eeprom_sys_cfg;
            lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
            lb_eeprom_sys_cfg_keep_serial(damaged);
            // Whole and true once the update adds its own fields, without
            // reinstalling a bootloader whose checksum is known.
            lb_eeprom_sys_cfg.boot_chksum =
                KnownBootChecksum(reading.boot_version, lb_eeprom_sys_cfg.boot_chksum);
            lb_eeprom_sys_cfg.crc = lb_eeprom_sys_cfg_crc(lb_eeprom_sys_cfg);
            reporter.RecordDamaged();
            reading.record_damaged = true;
        }
    }
    reading.record = lb_eeprom_sys_cfg;
    return true;
}

} // namespace lumo
