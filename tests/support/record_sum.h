// The EEPROM record's checksum, counted here from the bytes of a wire image
// rather than by the library, so that a fault in the library's own sum
// cannot vouch for itself.
#pragma once

#include <cstdint>

#include "lbMain.h"

namespace lumo_test {

// The low 16 bits of the sum of len bytes from offset 5 of a 64-byte record
// image; a len that claims bytes past the image sums only those there are.
inline uint16_t record_sum(const uint8_t* image, unsigned len) {
    unsigned sum = 0;
    for (unsigned i = 5; i < 5 + len && i < 64; ++i) {
        sum += image[i];
    }
    return static_cast<uint16_t>(sum);
}

// The same over a record's own len.
inline uint16_t record_sum(const LB_EEPROM_SYS_CFG& record) {
    uint8_t image[64];
    lb_eeprom_sys_cfg_pack(record, image);
    return record_sum(image, record.len);
}

} // namespace lumo_test
