#include "image_transfer.h"

#include <algorithm>
#include <memory>
#include <new>

#include "lbMain.h"
#include "lb_protocol.h"

namespace {

constexpr unsigned kChecksumSettleMs = 500;
constexpr unsigned kSectorShift = 12; // 4096-byte sectors
static_assert(1u << kSectorShift == lb::kRequiredSectorSize, "sector shift matches size");

} // namespace

int transfer_firmware_image(const unsigned char* image, uint32_t size, uint32_t expected_chksum) {
    if (lb_cfg.fwSectorSize != lb::kRequiredSectorSize || size == 0) {
        return -1;
    }
    const uint32_t sectors = ((size - 1) >> kSectorShift) + 1;
    if (sectors > lb_cfg.fwSectorCount) {
        return -1;
    }
    // The stored image stays untouched: the tail of its last sector is
    // filled with 0xFF in a copy of our own, released on every path.
    const size_t staged_size = static_cast<size_t>(sectors) * lb::kRequiredSectorSize;
    std::unique_ptr<unsigned char[]> staging(new (std::nothrow) unsigned char[staged_size]);
    if (!staging) {
        return -1;
    }
    std::copy(image, image + size, staging.get());
    std::fill(staging.get() + size, staging.get() + staged_size, lb::kImageFillByte);

    if (lb_write_user_fw(pHidDevice, staging.get(), &lb_cfg, sectors, 1) < 0) {
        return -1;
    }
    // The adapter computes the checksum over what it has just taken.
    LB_SLEEP(kChecksumSettleMs);
    uint32_t reported = 0;
    if (lb_get_chksum(pHidDevice, &reported, &lb_cfg, sectors) < 0) {
        return -1;
    }
    return reported == expected_chksum ? 0 : -1;
}
