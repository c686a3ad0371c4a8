/*
 * Computes a buffer's CRC-32 through zlib.
 */
#include <zlib.h>

#include "sim.h"

namespace sim {

uint32_t flash_checksum(const uint8_t* data, size_t size) {
    // Seeded with 0, so empty input yields 0.
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

} // namespace sim
