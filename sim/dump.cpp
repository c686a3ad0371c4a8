// The adapter's state after a run, for tests that drive the real binary.
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "adapter_model.h"
#include "lb_protocol.h"
#include "sim.h"

namespace sim {
namespace detail {
// These hand out live state without locking: hold mutex() for as long as the references are in
// use.
std::mutex& mutex();
const std::vector<std::unique_ptr<AdapterModel>>& adapters();
const std::vector<TraceEntry>& trace_unlocked();
int open_handles_unlocked();
} // namespace detail

namespace {

std::string word(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

} // namespace

// Two lower-case digits a byte, high half first and no separators: 0xa5 0x0f gives a50f.
std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

void write_dump(const std::string& path) {
    // Held for the whole dump so that it shows one moment. The mutex is not recursive, so a caller
    // must not hold it; hid_exit leaves its own locked block first. The misuse() call below does
    // not conflict, as it takes a different mutex.
    std::lock_guard<std::mutex> lock(detail::mutex());
    std::ofstream out(path, std::ios::trunc);
    out << "open_handles=" << detail::open_handles_unlocked() << "\n";
    // hidapi misuse seen so far (a close or shutdown under a call in
    // progress, a call after either): the real library would have crashed.
    const std::vector<std::string> misused = misuse();
    out << "misuse=" << misused.size() << "\n";
    for (const std::string& what : misused) {
        out << "misuse_seen=" << what << "\n";
    }
    out << "adapters=" << detail::adapters().size() << "\n";
    for (size_t i = 0; i < detail::adapters().size(); ++i) {
        // The first adapter's keys are bare; the others' carry their index.
        const std::string prefix = i == 0 ? "" : "adapter" + std::to_string(i) + "_";
        const AdapterModel& a = *detail::adapters()[i];
        out << prefix << "boot_version=" << word(a.boot_version()) << "\n";
        out << prefix << "reboots=" << a.reboots() << "\n";
        out << prefix
            << "record=" << hex(&a.eeprom()[lb::kEepromSysCfgAddress], lb::kEepromSysCfgSize)
            << "\n";
        out << prefix << "eeprom_crc=" << word(flash_checksum(a.eeprom().data(), kEepromSize))
            << "\n";
        out << prefix << "flash_crc=" << word(flash_checksum(a.flash().data(), a.flash().size()))
            << "\n";
        // The size is what the write request announced, which may exceed the flash; the cap keeps
        // the checksum below within the buffer.
        const uint64_t fw_bytes = std::min<uint64_t>(a.last_firmware_bytes(), a.flash().size());
        out << prefix << "firmware_bytes=" << fw_bytes << "\n";
        out << prefix << "firmware_crc=" << word(flash_checksum(a.flash().data(), fw_bytes))
            << "\n";
        const auto& bl = a.installed_bootloader();
        out << prefix << "bootloader_bytes=" << bl.size() << "\n";
        out << prefix << "bootloader_crc=" << word(flash_checksum(bl.data(), bl.size())) << "\n";
    }

    std::map<std::string, int> counts;
    for (const TraceEntry& e : detail::trace_unlocked()) {
        // Calls that were not made get no count line; the map puts the rest in name order.
        ++counts[call_name(e.call)];
        if (e.call == Call::SendFeature) {
            // Fields are time, result, request bytes and adapter index. A request that reached no
            // adapter shows -1 as its index, and ones met by a fault are listed too.
            out << "send=" << e.time_us << " " << e.result << " "
                << hex(e.bytes.data(), e.bytes.size()) << " " << e.adapter << "\n";
        }
    }
    for (const auto& [name, n] : counts) {
        out << "count_" << name << "=" << n << "\n";
    }
}

} // namespace sim
