// The scenario string: what adapter the simulator plays and how it fails.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

#include "lb_protocol.h"
#include "le.h"
#include "sim.h"

namespace sim {
namespace {

// Ties a target to its spelling in the scenario string. `parse_target` searches this table, so a
// target without a row cannot be named by `fault`, `unplug`, `unplug_own` or `kill`.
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
    // Bytes not set below stay zero, among them the checksum at bytes 2 and 3, which
    // `parse_section` fills in once the edits are done.
    std::memset(r, 0, 64);
    lb::put_le16(&r[0], 0xF423);
    // The length counts from byte 5, so 59 reaches exactly to the end of the 64-byte record.
    r[4] = 59;
    r[5] = 2;
    lb::put_le16(&r[6], 0x0204);
    lb::put_le32(&r[8], 0x20400);
    // Twelve digits without a terminator; the `serial` key treats the field as 16 bytes, and the
    // last four stay zero here.
    std::memcpy(&r[12], "000000000000", 12);
}

// Adds the r[4] bytes that start at byte 5, stopping at the record's end, so a `rec_len` of 255
// reads nothing beyond it. The checksum's own bytes lie before byte 5 and are not counted. The
// default record gives 2 + 6 + 6 for version and bundle bytes and 12 * 48 for the serial: 590, or
// 0x24E.
uint16_t record_sum(const uint8_t r[64]) {
    unsigned sum = 0;
    for (size_t i = 5; i < 5u + r[4] && i < 64; ++i) {
        sum += r[i];
    }
    return static_cast<uint16_t>(sum);
}

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8, "10" is 10. Text without digits or too
// large for the type makes stoull throw, which becomes false. Trailing characters are refused by
// comparing `used`: "12ab" stops at 2. `out` may have been written by then, so use it only on
// true.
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

// Wants exactly two digits a byte, with no separators. The "0x" put before each pair makes
// `parse_number` read it as hex. Bytes ahead of a bad pair are already in `out` when this returns
// false, so the caller must give up the whole buffer.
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

// Follows getline: empty text gives no parts, "a;;b" gives an empty middle part, and a separator
// at the very end adds nothing, so "send:" is one part.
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
    // Set once a key has touched the record; otherwise `parse_section` leaves the EEPROM image
    // alone.
    bool any = false;
    // The record still holds only fill bytes, so the first field edit must lay the default record
    // under it.
    bool base_erased = true;
    // The checksum bytes were given and must not be computed over.
    bool crc_given = false;
    uint8_t record[64];
};

// "TARGET:N", N at least 1: the N-th exchange of TARGET.
bool parse_count_of(const std::string& value, Target& target, long& after) {
    const auto parts = split(value, ':');
    unsigned long long n = 0;
    // The target is stored before the number is checked, so it may have changed on false. The cap
    // keeps the count within a 32-bit long.
    if (parts.size() != 2 || !parse_target(parts[0], target) || !parse_number(parts[1], n) ||
        n > 1000000000ull) {
        return false;
    }
    after = static_cast<long>(n);
    return true;
}

// Parts left out keep the values `fault` came with. "send:short:2:3" sets skip 2 and count 3;
// "send:fail:0:all" sets count -1. On false the fault may be half filled, and the caller drops it.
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
            // -1 is the mark for "all", as opposed to a number of times.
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

// No default case, so a compiler that checks switches over enums can point out a new call without
// a name. The "?" is only for a value outside the cases.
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
    case Call::Port:
        return "port";
    }
    return "?";
}

// The match is exact and case-sensitive, and `out` is untouched when nothing matches.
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

// The image starts out as an erased EEPROM, so a scenario that gives no record key plays an
// adapter without a record.
AdapterDescription::AdapterDescription() : reboot_guard(lb::kRebootGuard) {
    eeprom.fill(lb::kEepromFillByte);
}

// Copies the 64 bytes as they are; the checksum must already be in place.
void AdapterDescription::set_record(const uint8_t record[64]) {
    std::memcpy(&eeprom[lb::kEepromSysCfgAddress], record, 64);
}

std::vector<AdapterDescription> Scenario::all_adapters() const {
    std::vector<AdapterDescription> out;
    for (int i = 0; i < adapters; ++i) {
        // Copies only the adapter's part of the scenario, not the settings of the bus.
        AdapterDescription copy = *this;
        // Keeps the serials of the copies apart: with `adapters=3` and `usb_serial=AB` they are
        // AB, AB-2 and AB-3. An empty serial stays empty on every copy.
        if (i > 0 && !copy.usb_serial.empty()) {
            copy.usb_serial += "-" + std::to_string(i + 1);
        }
        if (i > 0) {
            copy.port.clear(); // a port given is the first copy's own
        }
        out.push_back(copy);
    }
    out.insert(out.end(), more.begin(), more.end());
    // Done last because the default port comes from the position in the whole list. A port given
    // does not shift the others: if the second has its own, the third still gets "1-3".
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].port.empty()) {
            out[i].port = "1-" + std::to_string(i + 1);
        }
    }
    return out;
}

namespace {

// Keys that describe the bus as a whole, wherever they stand.
bool is_bus_key(const std::string& key) {
    // These keys go to the first section, since a further section is parsed into a copy and its
    // bus settings would never reach the scenario itself. A new bus key needs a row here as well
    // as in `scenario_keys`; `unplug_own` is left out because it belongs to one adapter.
    static const char* const kBusKeys[] = {"adapters",   "others",     "unplug", "kill",
                                           "fault",      "dump",       "trace",  "state",
                                           "latency_us", "tear_bytes", "replay"};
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

// Sorts the items into sections first, then parses them. "hw=2;adapter;hw=3;fault=send:fail"
// becomes {hw=2, fault=send:fail} and {hw=3}. The first section has to be parsed before the
// others, which start from its result.
bool parse_scenario(const std::string& text, Scenario& out, std::string& error) {
    // "adapter" (no value) starts the description of one more adapter.
    std::vector<std::vector<std::string>> sections(1);
    for (const std::string& item : split(text, ';')) {
        if (item == "adapter") {
            sections.emplace_back();
        } else if (is_bus_key(item.substr(0, item.find('=')))) {
            // An item without '=' is looked up whole, because substr with npos takes the rest of
            // the text.
            sections.front().push_back(item);
        } else if (!item.empty()) {
            // Empty items are passed over, so a doubled or trailing ';' does no harm.
            sections.back().push_back(item);
        }
    }
    Scenario s;
    RecordEdits edits;
    // Matches `base_erased`, which starts out true.
    std::memset(edits.record, lb::kEepromFillByte, sizeof edits.record);
    if (!parse_section(sections[0], s, edits, error)) {
        return false;
    }
    for (size_t i = 1; i < sections.size(); ++i) {
        Scenario further = s;
        // The first adapter's record bytes carry over, but not the marks of what was edited. A
        // section without record keys keeps the copied image; one with them gets a checksum of its
        // own. After "app_ver=5;adapter;serial=X" the second adapter has version 5, serial X and a
        // fresh sum.
        RecordEdits further_edits = edits;
        further_edits.any = false;
        further_edits.crc_given = false;
        further.port.clear(); // a port given is its own adapter's
        if (!parse_section(sections[i], further, further_edits, error)) {
            return false;
        }
        s.more.push_back(further);
    }
    // Assigned only here, so `out` is unchanged when parsing fails.
    out = s;
    return true;
}

namespace {

// What one key does with its value; false, with error set, on a bad value.
using KeyHandler = std::function<bool(const std::string& value, std::string& error)>;
// The handlers hold references to the scenario and edits they were built for, so a key must not
// outlive either.
struct Key {
    const char* name;
    KeyHandler handle;
};

// A key that takes no value.
Key flag(const char* name, std::function<void()> set) {
    // The value is ignored: the key's presence is what counts, so "no_return=0" sets it too.
    return {name, [set](const std::string&, std::string&) {
                set();
                return true;
            }};
}

// A number key: largest value, and where it goes.
Key number(const char* name, unsigned long long max, std::function<void(unsigned long long)> set) {
    return {name, [name, max, set](const std::string& value, std::string& error) {
                unsigned long long v = 0;
                // Checking the range before `set` is what lets the setters narrow the value
                // without loss: hw=256 is refused, not cut to 0. A "-1" wraps to the largest
                // number in stoull and fails here too.
                if (!parse_number(value, v) || v > max) {
                    error = std::string("bad value for ") + name + ": '" + value + "'";
                    return false;
                }
                set(v);
                return true;
            }};
}

// A text key of at most max_length characters.
Key text(const char* name, size_t max_length, std::function<void(const std::string&)> set) {
    return {name, [name, max_length, set](const std::string& value, std::string& error) {
                // Counts bytes, not code points. The `serial` key relies on this limit when it
                // copies into its 16-byte field.
                if (value.size() > max_length) {
                    error = std::string(name) + " has at most " + std::to_string(max_length) +
                            " characters";
                    return false;
                }
                set(value);
                return true;
            }};
}

// "TARGET:COUNT" keys: the exchange after which something happens.
Key count_of(const char* name, Target& target, long& after) {
    // `target` and `after` are captured by reference and written when the key is handled, so they
    // must still exist then.
    return {name, [name, &target, &after](const std::string& value, std::string& error) {
                if (!parse_count_of(value, target, after)) {
                    error = std::string(name) + " wants TARGET:COUNT, got '" + value + "'";
                    return false;
                }
                return true;
            }};
}

// Every key an adapter's section may hold, and the bus keys.
std::vector<Key> scenario_keys(Scenario& s, RecordEdits& edits) {
    // Lays the default record once, so that later edits add up instead of wiping one another.
    const auto ensure_record = [&edits] {
        if (edits.base_erased) {
            default_record(edits.record);
            edits.base_erased = false;
        }
        edits.any = true;
    };
    // A record field of the given width at the given offset.
    const auto field = [&edits, ensure_record](size_t offset, size_t width) {
        // Takes `ensure_record`, `offset` and `width` by value because the function returned
        // outlives this call; only `edits` is shared.
        return [&edits, ensure_record, offset, width](unsigned long long v) {
            ensure_record();
            for (size_t i = 0; i < width; ++i) {
                // Lowest byte first: app_ver=0x0305 puts 05 at byte 6 and 03 at byte 7.
                edits.record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
            }
        };
    };
    return {
        flag("no_return", [&s] { s.returns_after_reboot = false; }),
        flag("ignores_reboot", [&s] { s.ignores_reboot = true; }),
        flag("appears_at_reboot", [&s] { s.appears_at_reboot = true; }),
        flag("listed_first", [&s] { s.listed_first = true; }),
        flag("unplug_when_closed", [&s] { s.unplugged_when_closed = true; }),
        flag("bad_checksum", [&s] { s.checksum_xor = 0x00010000; }),
        number("adapters", 8, [&s](auto v) { s.adapters = static_cast<int>(v); }),
        number("others", 8, [&s](auto v) { s.other_devices = static_cast<int>(v); }),
        number("boot", 0xFFFF, [&s](auto v) { s.boot_version = static_cast<uint16_t>(v); }),
        number("updated_boot", 0xFFFF,
               [&s](auto v) { s.updated_boot_version = static_cast<uint16_t>(v); }),
        number("cfg", 0xFF, [&s](auto v) { s.cfg_version = static_cast<uint8_t>(v); }),
        number("sectors", 0xFFFF, [&s](auto v) { s.sector_count = static_cast<uint16_t>(v); }),
        number("sector_size", 0xFFFF, [&s](auto v) { s.sector_size = static_cast<uint16_t>(v); }),
        number("hw", 0xFF, [&s](auto v) { s.hw_version = static_cast<uint8_t>(v); }),
        number("guard", 0xFFFFFFFF, [&s](auto v) { s.reboot_guard = static_cast<uint32_t>(v); }),
        number("reboot_ms", 3600000, [&s](auto v) { s.reboot_delay_us = v * 1000; }),
        number("linger_ms", 3600000, [&s](auto v) { s.reboot_linger_us = v * 1000; }),
        number("silent_ms", 3600000, [&s](auto v) { s.silent_after_ignored_reboot_us = v * 1000; }),
        number("plug_in_ms", 3600000,
               [&s](auto v) { s.plug_in_after_us = static_cast<int64_t>(v) * 1000; }),
        number("unplug_when_closed_ms", 3600000,
               [&s](auto v) {
                   // The delay implies the unplugging, so this key works without
                   // `unplug_when_closed` beside it.
                   s.unplugged_when_closed = true;
                   s.stays_after_closed_us = v * 1000;
               }),
        number("interfaces", 8, [&s](auto v) { s.interfaces = static_cast<int>(v); }),
        number("latency_us", 1000000, [&s](auto v) { s.latency_us = v; }),
        number("tear_bytes", 63, [&s](auto v) { s.tear_bytes = static_cast<int>(v); }),
        number("app_ver", 0xFFFF, field(6, 2)),
        number("bundle", 0xFFFFFFFF, field(8, 4)),
        number("rec_sign", 0xFFFF, field(0, 2)),
        number("rec_len", 0xFF, field(4, 1)),
        number("rec_ver", 0xFF, field(5, 1)),
        number("rec_flags", 0xFF, field(32, 1)),
        number("rec_crc", 0xFFFF,
               [&edits, set = field(2, 2)](auto v) {
                   // Keeps `parse_section` from replacing the given value with the computed sum.
                   edits.crc_given = true;
                   set(v);
               }),
        text("usb_serial", 126, [&s](const std::string& v) { s.usb_serial = v; }),
        text("port", 64,
             [&s](const std::string& v) {
                 s.port = v;
                 // An empty value counts as no port given, and `all_adapters` then assigns one by
                 // position.
                 s.port_known = !v.empty();
             }),
        text("usb_serial_after_reboot", 126,
             [&s](const std::string& v) {
                 // A mark of its own, so that a change to an empty serial differs from no change.
                 s.usb_serial_changes_at_reboot = true;
                 s.usb_serial_after_reboot = v;
             }),
        text("serial", 16,
             [&edits, ensure_record](const std::string& v) {
                 // Must come first, or laying the default record later would overwrite the serial.
                 ensure_record();
                 // Clears the whole field, so that a short serial such as "AB" is not followed by
                 // leftover digits of the one before.
                 std::memset(&edits.record[12], 0, 16);
                 std::memcpy(&edits.record[12], v.data(), v.size());
             }),
        {"dump",
         [&s](const std::string& v, std::string&) {
             s.dump_path = v;
             return true;
         }},
        {"trace",
         [&s](const std::string& v, std::string&) {
             s.trace_path = v;
             return true;
         }},
        {"replay",
         [&s](const std::string& v, std::string& error) {
             if (v.empty()) {
                 error = "replay wants a recording's file name";
                 return false;
             }
             s.replay_path = v;
             return true;
         }},
        {"state",
         [&s](const std::string& v, std::string& error) {
             if (v.empty()) {
                 error = "state wants a file name";
                 return false;
             }
             s.state_path = v;
             return true;
         }},
        {"record",
         [&edits, ensure_record](const std::string& v, std::string& error) {
             if (v == "erased") {
                 // Drops the record edits made before it in the section, along with their marks; a
                 // field key after it starts again from the default record.
                 edits = RecordEdits{};
                 std::memset(edits.record, lb::kEepromFillByte, sizeof edits.record);
             } else if (v == "default") {
                 // Changes no bytes if a record is already there; it still marks the record to be
                 // written.
                 ensure_record();
             } else if (parse_hex_bytes(v, edits.record, 64)) {
                 edits.any = true;
                 // Field keys that follow now edit this record instead of replacing it with the
                 // default one.
                 edits.base_erased = false;
                 edits.crc_given = true; // a raw record is taken as it is
             } else {
                 error = "record wants erased, default or 128 hex digits";
                 return false;
             }
             return true;
         }},
        count_of("unplug", s.unplug_target, s.unplug_after),
        count_of("unplug_own", s.own_unplug_target, s.own_unplug_after),
        count_of("kill", s.kill_target, s.kill_after),
        {"fault",
         [&s](const std::string& v, std::string& error) {
             // The target is only a starting value, which `parse_fault` overwrites.
             Fault f{Target::Write};
             if (!parse_fault(v, f, error)) {
                 return false;
             }
             // Repeated `fault` keys add up, in the order given.
             s.faults.push_back(f);
             return true;
         }},
    };
}

bool parse_section(const std::vector<std::string>& items, Scenario& s, RecordEdits& edits,
                   std::string& error) {
    // Built anew for each section, because the handlers are bound to this `s` and these `edits`.
    const std::vector<Key> keys = scenario_keys(s, edits);
    for (const std::string& item : items) {
        // Only the first '=' separates, so a value may hold more: "trace=a=b" gives the value
        // "a=b".
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const auto known =
            std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return key == k.name; });
        if (known == keys.end()) {
            error = "unknown scenario key '" + key + "'";
            return false;
        }
        // Items ahead of a bad one have already been applied; `parse_scenario` then discards the
        // scenario.
        if (!known->handle(value, error)) {
            return false;
        }
    }
    if (edits.any) {
        // The sum has to wait until the last edit, since both the bytes and the length it covers
        // may have changed. For the untouched default record it stores 4E 02 at bytes 2 and 3.
        if (!edits.crc_given) {
            lb::put_le16(&edits.record[2], record_sum(edits.record));
        }
        s.set_record(edits.record);
    }
    return true;
}

} // namespace

} // namespace sim
