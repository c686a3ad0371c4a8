// The scenario string: what adapter the simulator plays and how it fails.
#include <cstring>
#include <sstream>

#include "lb_protocol.h"
#include "le.h"
#include "sim.h"

namespace sim {
namespace {

struct TargetName {
    Target target;
    const char* name;
};
constexpr TargetName kTargetNames[] = {
    {Target::Enumerate, "enumerate"},
    {Target::Open, "open"},
    {Target::Send, "send"},
    {Target::Get, "get"},
    {Target::Write, "write"},
    {Target::ConfigReply, "config"},
    {Target::ChecksumReply, "checksum"},
    {Target::EepromReply, "eeprom_read"},
    {Target::FirmwareData, "fw_data"},
    {Target::EepromData, "eeprom_data"},
    {Target::EepromWrite, "eeprom_write"},
    {Target::Reboot, "reboot"},
};

// The record the adapter leaves the factory with, before any override.
void default_record(uint8_t r[64]) {
    std::memset(r, 0, 64);
    lb::put_le16(&r[0], 0xF423);
    r[4] = 59;
    r[5] = 2;
    lb::put_le16(&r[6], 0x0204);
    lb::put_le32(&r[8], 0x20400);
    std::memcpy(&r[12], "000000000000", 12);
}

uint16_t record_sum(const uint8_t r[64]) {
    unsigned sum = 0;
    for (size_t i = 5; i < 5u + r[4] && i < 64; ++i) {
        sum += r[i];
    }
    return static_cast<uint16_t>(sum);
}

bool parse_number(const std::string& text, unsigned long long& out) {
    if (text.empty()) {
        return false;
    }
    try {
        size_t used = 0;
        out = std::stoull(text, &used, 0);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

bool parse_hex_bytes(const std::string& text, uint8_t* out, size_t size) {
    if (text.size() != size * 2) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        unsigned long long v = 0;
        if (!parse_number("0x" + text.substr(i * 2, 2), v)) {
            return false;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) {
        parts.push_back(part);
    }
    return parts;
}

// Record edits collected while parsing, applied once at the end so that the
// order of keys does not matter.
struct RecordEdits {
    bool any = false;
    bool base_erased = true;
    bool crc_given = false;
    uint8_t record[64];
};

// "TARGET:N", N at least 1: the N-th exchange of TARGET.
bool parse_count_of(const std::string& value, Target& target, long& after) {
    const auto parts = split(value, ':');
    unsigned long long n = 0;
    if (parts.size() != 2 || !parse_target(parts[0], target) || !parse_number(parts[1], n) ||
        n > 1000000000ull) {
        return false;
    }
    after = static_cast<long>(n);
    return true;
}

bool parse_fault(const std::string& value, Fault& fault, std::string& error) {
    const auto parts = split(value, ':');
    if (parts.size() < 2 || parts.size() > 4 || !parse_target(parts[0], fault.target) ||
        !parse_fault_mode(parts[1], fault.mode)) {
        error = "fault wants TARGET:MODE[:SKIP[:COUNT]], got '" + value + "'";
        return false;
    }
    unsigned long long n = 0;
    if (parts.size() > 2) {
        if (!parse_number(parts[2], n)) {
            error = "bad fault skip '" + parts[2] + "'";
            return false;
        }
        fault.skip = static_cast<int>(n);
    }
    if (parts.size() > 3) {
        if (parts[3] == "all") {
            fault.count = -1;
        } else if (parse_number(parts[3], n)) {
            fault.count = static_cast<int>(n);
        } else {
            error = "bad fault count '" + parts[3] + "'";
            return false;
        }
    }
    return true;
}

} // namespace

const char* call_name(Call call) {
    switch (call) {
    case Call::Init:
        return "init";
    case Call::Exit:
        return "exit";
    case Call::Enumerate:
        return "enumerate";
    case Call::FreeEnumeration:
        return "free_enumeration";
    case Call::Open:
        return "open";
    case Call::SetNonblocking:
        return "set_nonblocking";
    case Call::Close:
        return "close";
    case Call::Write:
        return "write";
    case Call::SendFeature:
        return "send";
    case Call::GetFeature:
        return "get";
    }
    return "?";
}

bool parse_target(const std::string& text, Target& out) {
    for (const auto& t : kTargetNames) {
        if (text == t.name) {
            out = t.target;
            return true;
        }
    }
    return false;
}

bool parse_fault_mode(const std::string& text, FaultMode& out) {
    if (text == "fail") {
        out = FaultMode::Fail;
    } else if (text == "short") {
        out = FaultMode::Short;
    } else if (text == "long") {
        out = FaultMode::Long;
    } else if (text == "stall") {
        out = FaultMode::Stall;
    } else if (text == "drop") {
        out = FaultMode::Drop;
    } else {
        return false;
    }
    return true;
}

AdapterDescription::AdapterDescription() : reboot_guard(lb::kRebootGuard) {
    eeprom.fill(lb::kEepromFillByte);
}

void AdapterDescription::set_record(const uint8_t record[64]) {
    std::memcpy(&eeprom[lb::kEepromSysCfgAddress], record, 64);
}

std::vector<AdapterDescription> Scenario::all_adapters() const {
    std::vector<AdapterDescription> out;
    for (int i = 0; i < adapters; ++i) {
        AdapterDescription copy = *this;
        if (i > 0 && !copy.usb_serial.empty()) {
            copy.usb_serial += "-" + std::to_string(i + 1);
        }
        out.push_back(copy);
    }
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

namespace {

// Keys that describe the bus as a whole, wherever they stand.
bool is_bus_key(const std::string& key) {
    static const char* const kBusKeys[] = {"adapters", "others", "unplug", "kill",      "fault",
                                           "dump",     "trace",  "state",  "latency_us"};
    for (const char* k : kBusKeys) {
        if (key == k) {
            return true;
        }
    }
    return false;
}

// Applies one section of "key=value" items to s. A further adapter's
// section starts from a copy of the first adapter's description.
bool parse_section(const std::vector<std::string>& items, Scenario& s, RecordEdits& edits,
                   std::string& error);

} // namespace

bool parse_scenario(const std::string& text, Scenario& out, std::string& error) {
    // "adapter" (no value) starts the description of one more adapter.
    std::vector<std::vector<std::string>> sections(1);
    for (const std::string& item : split(text, ';')) {
        if (item == "adapter") {
            sections.emplace_back();
        } else if (is_bus_key(item.substr(0, item.find('=')))) {
            sections.front().push_back(item);
        } else if (!item.empty()) {
            sections.back().push_back(item);
        }
    }
    Scenario s;
    RecordEdits edits;
    std::memset(edits.record, lb::kEepromFillByte, sizeof edits.record);
    if (!parse_section(sections[0], s, edits, error)) {
        return false;
    }
    for (size_t i = 1; i < sections.size(); ++i) {
        Scenario further = s;
        RecordEdits further_edits = edits;
        further_edits.any = false;
        further_edits.crc_given = false;
        if (!parse_section(sections[i], further, further_edits, error)) {
            return false;
        }
        s.more.push_back(further);
    }
    out = s;
    return true;
}

namespace {

bool parse_section(const std::vector<std::string>& items, Scenario& s, RecordEdits& edits,
                   std::string& error) {

    // Numeric keys: name, where it goes, its largest value.
    struct NumberKey {
        const char* name;
        unsigned long long max;
        std::function<void(unsigned long long)> set;
    };
    const auto ensure_record = [&] {
        if (edits.base_erased) {
            default_record(edits.record);
            edits.base_erased = false;
        }
        edits.any = true;
    };
    const std::vector<NumberKey> numbers = {
        {"adapters", 8, [&](auto v) { s.adapters = static_cast<int>(v); }},
        {"others", 8, [&](auto v) { s.other_devices = static_cast<int>(v); }},
        {"boot", 0xFFFF, [&](auto v) { s.boot_version = static_cast<uint16_t>(v); }},
        {"updated_boot", 0xFFFF,
         [&](auto v) { s.updated_boot_version = static_cast<uint16_t>(v); }},
        {"cfg", 0xFF, [&](auto v) { s.cfg_version = static_cast<uint8_t>(v); }},
        {"sectors", 0xFFFF, [&](auto v) { s.sector_count = static_cast<uint16_t>(v); }},
        {"sector_size", 0xFFFF, [&](auto v) { s.sector_size = static_cast<uint16_t>(v); }},
        {"hw", 0xFF, [&](auto v) { s.hw_version = static_cast<uint8_t>(v); }},
        {"guard", 0xFFFFFFFF, [&](auto v) { s.reboot_guard = static_cast<uint32_t>(v); }},
        {"reboot_ms", 3600000, [&](auto v) { s.reboot_delay_us = v * 1000; }},
        {"linger_ms", 3600000, [&](auto v) { s.reboot_linger_us = v * 1000; }},
        {"silent_ms", 3600000, [&](auto v) { s.silent_after_ignored_reboot_us = v * 1000; }},
        {"interfaces", 8, [&](auto v) { s.interfaces = static_cast<int>(v); }},
        {"latency_us", 1000000, [&](auto v) { s.latency_us = v; }},
        {"app_ver", 0xFFFF,
         [&](auto v) {
             ensure_record();
             lb::put_le16(&edits.record[6], static_cast<uint16_t>(v));
         }},
        {"bundle", 0xFFFFFFFF,
         [&](auto v) {
             ensure_record();
             lb::put_le32(&edits.record[8], static_cast<uint32_t>(v));
         }},
        {"rec_sign", 0xFFFF,
         [&](auto v) {
             ensure_record();
             lb::put_le16(&edits.record[0], static_cast<uint16_t>(v));
         }},
        {"rec_len", 0xFF,
         [&](auto v) {
             ensure_record();
             edits.record[4] = static_cast<uint8_t>(v);
         }},
        {"rec_ver", 0xFF,
         [&](auto v) {
             ensure_record();
             edits.record[5] = static_cast<uint8_t>(v);
         }},
        {"rec_flags", 0xFF,
         [&](auto v) {
             ensure_record();
             edits.record[32] = static_cast<uint8_t>(v);
         }},
        {"rec_crc", 0xFFFF,
         [&](auto v) {
             ensure_record();
             edits.crc_given = true;
             lb::put_le16(&edits.record[2], static_cast<uint16_t>(v));
         }},
    };

    for (const std::string& item : items) {
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);

        if (key == "no_return") {
            s.returns_after_reboot = false;
        } else if (key == "ignores_reboot") {
            s.ignores_reboot = true;
        } else if (key == "appears_at_reboot") {
            s.appears_at_reboot = true;
        } else if (key == "listed_first") {
            s.listed_first = true;
        } else if (key == "usb_serial") {
            if (value.size() > 126) {
                error = "usb_serial has at most 126 characters";
                return false;
            }
            s.usb_serial = value;
        } else if (key == "usb_serial_after_reboot") {
            if (value.size() > 126) {
                error = "usb_serial_after_reboot has at most 126 characters";
                return false;
            }
            s.usb_serial_changes_at_reboot = true;
            s.usb_serial_after_reboot = value;
        } else if (key == "bad_checksum") {
            s.checksum_xor = 0x00010000;
        } else if (key == "dump") {
            s.dump_path = value;
        } else if (key == "trace") {
            s.trace_path = value;
        } else if (key == "record") {
            if (value == "erased") {
                edits = RecordEdits{};
                std::memset(edits.record, lb::kEepromFillByte, sizeof edits.record);
            } else if (value == "default") {
                ensure_record();
            } else if (parse_hex_bytes(value, edits.record, 64)) {
                edits.any = true;
                edits.base_erased = false;
                edits.crc_given = true; // a raw record is taken as it is
            } else {
                error = "record wants erased, default or 128 hex digits";
                return false;
            }
        } else if (key == "serial") {
            if (value.size() > 16) {
                error = "serial has at most 16 characters";
                return false;
            }
            ensure_record();
            std::memset(&edits.record[12], 0, 16);
            std::memcpy(&edits.record[12], value.data(), value.size());
        } else if (key == "state") {
            if (value.empty()) {
                error = "state wants a file name";
                return false;
            }
            s.state_path = value;
        } else if (key == "unplug" || key == "kill") {
            Target& target = key == "unplug" ? s.unplug_target : s.kill_target;
            long& after = key == "unplug" ? s.unplug_after : s.kill_after;
            if (!parse_count_of(value, target, after)) {
                error = key + " wants TARGET:COUNT, got '" + value + "'";
                return false;
            }
        } else if (key == "fault") {
            Fault f{Target::Write};
            if (!parse_fault(value, f, error)) {
                return false;
            }
            s.faults.push_back(f);
        } else {
            bool known = false;
            for (const NumberKey& k : numbers) {
                if (key != k.name) {
                    continue;
                }
                unsigned long long v = 0;
                if (!parse_number(value, v) || v > k.max) {
                    error = "bad value for " + key + ": '" + value + "'";
                    return false;
                }
                k.set(v);
                known = true;
            }
            if (!known) {
                error = "unknown scenario key '" + key + "'";
                return false;
            }
        }
    }
    if (edits.any) {
        if (!edits.crc_given) {
            lb::put_le16(&edits.record[2], record_sum(edits.record));
        }
        s.set_record(edits.record);
    }
    return true;
}

} // namespace

} // namespace sim
