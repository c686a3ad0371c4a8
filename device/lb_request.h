// Builds the 21-byte command requests: named fields, little-endian
// parameters, every other byte 0.
#pragma once

#include <array>
#include <cstdint>

#include "lb_protocol.h"
#include "le.h"

namespace lb {

using Request = std::array<uint8_t, kFeatureRequestLength>;

// Value-initialised, so bytes no caller sets go out as 0. The length byte is the command's own
// code, not the 21 bytes sent.
inline Request make_request(uint8_t command, uint8_t request_length) {
    Request r{};
    r[0] = kReportId;
    r[kReqCommand] = command;
    r[kReqLength] = request_length;
    return r;
}

inline Request make_memory_transfer(uint8_t target, uint8_t mode, uint32_t start, uint32_t amount) {
    Request r = make_request(kCmdMemoryTransfer, kLenMemoryTransfer);
    r[kMemTarget] = target;
    r[kMemMode] = mode;
    // Start fills bytes 10 to 13 and amount 14 to 17: address 0x0F80 goes out as 80 0F 00 00.
    put_le32(&r[kMemStart], start);
    put_le32(&r[kMemAmount], amount);
    return r;
}

} // namespace lb
