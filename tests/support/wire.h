// Reads the simulated adapter's trace back as the exchanges of the protocol,
// so that a test can state what the adapter saw in the words of the update
// sequence.
#pragma once

#include <vector>

#include "lbMain.h"
#include "lb_protocol.h"
#include "le.h"
#include "sim.h"

namespace lumo_test {

struct Exchange {
    enum Kind { FirmwareWrite, Checksum, EepromWrite, EepromRead, Reboot, ConfigRead, Discovery };
    Kind kind;
    uint64_t start_us;   // the request (or the first enumeration)
    uint64_t end_us;     // the last report or reply
    uint32_t amount = 0; // sectors, bytes, or guard value
    uint8_t mode = 0;
    uint32_t address = 0;
    int reports = 0;            // output reports that followed
    LB_EEPROM_SYS_CFG record{}; // for an EEPROM write of the record
};

inline std::vector<Exchange> exchanges(const std::vector<sim::TraceEntry>& trace) {
    std::vector<Exchange> out;
    for (const sim::TraceEntry& e : trace) {
        using sim::Call;
        if (e.call == Call::Enumerate) {
            if (out.empty() || out.back().kind != Exchange::Discovery) {
                out.push_back({Exchange::Discovery, e.time_us, e.time_us});
            }
            out.back().end_us = e.time_us;
            continue;
        }
        if (e.call == Call::SendFeature && e.bytes.size() == 21 && e.result == 21) {
            const uint8_t* b = e.bytes.data();
            Exchange x{Exchange::ConfigRead, e.time_us, e.time_us};
            switch (b[1]) {
            case lb::kCmdGetConfig:
                x.kind = Exchange::ConfigRead;
                break;
            case lb::kCmdFlashChecksum:
                x.kind = Exchange::Checksum;
                x.amount = lb::get_le32(&b[10]);
                break;
            case lb::kCmdSystemAction:
                x.kind = Exchange::Reboot;
                x.amount = lb::get_le32(&b[6]);
                x.mode = b[10];
                break;
            case lb::kCmdMemoryTransfer:
                x.kind = b[6] == lb::kMemFlashFirmware ? Exchange::FirmwareWrite
                         : b[7] == lb::kModeRead       ? Exchange::EepromRead
                                                       : Exchange::EepromWrite;
                x.mode = b[7];
                x.address = lb::get_le32(&b[10]);
                x.amount = lb::get_le32(&b[14]);
                break;
            default:
                continue;
            }
            out.push_back(x);
            continue;
        }
        if (out.empty()) {
            continue;
        }
        Exchange& last = out.back();
        if (e.call == Call::Write && e.result == 65) {
            ++last.reports;
            last.end_us = e.time_us;
            if (last.kind == Exchange::EepromWrite && last.address == lb::kEepromSysCfgAddress) {
                lb_eeprom_sys_cfg_unpack(&e.bytes[1], last.record);
            }
        } else if (e.call == Call::GetFeature && e.result > 0) {
            last.end_us = e.time_us;
        }
    }
    return out;
}

} // namespace lumo_test
