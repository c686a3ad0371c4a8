// The adapter's command set: configuration, firmware write, flash checksum,
// reboot. Each builds its request, calls the transport and unpacks a reply;
// none retries, since the transport already does.
#include "lbMain.h"

#include <cstring>

#include "lb_internal.h"
#include "lb_protocol.h"
#include "lb_request.h"
#include "le.h"

namespace {

// The earlier layout keeps sector count and size two bytes further on and
// has no hardware version.
void convert_earlier_layout(uint8_t* payload) {
    // The count must move first, because the size then lands on bytes 12 and 13, where the count
    // was. With 40 00 00 02 in bytes 12 to 15, the count becomes 64 and the size 512.
    std::memmove(&payload[10], &payload[12], 2);
    std::memmove(&payload[12], &payload[14], 2);
    // This byte held the low half of the size and would otherwise be read as a hardware version.
    payload[14] = 0;
}

// Expects the current layout, with payload starting after the report ID. Reads 20 bytes, field by
// field, so the host's byte order does not matter.
void unpack_config(const uint8_t* payload, HIDLB_SYS_CONFIG* cfg) {
    cfg->bootVersion = lb::get_le16(&payload[0]);
    cfg->cfgVersion = payload[2];
    std::memcpy(cfg->reserved1, &payload[3], sizeof cfg->reserved1);
    cfg->fwSectorCount = lb::get_le16(&payload[10]);
    cfg->fwSectorSize = lb::get_le16(&payload[12]);
    cfg->hwVersion = payload[14];
    std::memcpy(cfg->reserved2, &payload[15], sizeof cfg->reserved2);
}

} // namespace

int lb_get_config(hid_device* dev, HIDLB_SYS_CONFIG* cfg) {
    return lb::get_config(dev, cfg, nullptr);
}

// One buffer carries the request out and the reply back. *cfg is filled only after a successful
// fetch, so a caller keeps its earlier configuration on failure.
int lb::get_config(hid_device* dev, HIDLB_SYS_CONFIG* cfg, const LeftTheBus& left) {
    static_assert(lb::kConfigReplyLength == lb::kFeatureRequestLength,
                  "the reply is fetched into the request's buffer");
    lb::Request report = lb::make_request(lb::kCmdGetConfig, lb::kLenGetConfig);
    // The reply decides the outcome; a lost request shows as a failed fetch.
    my_hid_send_feature_report(dev, report.data(), report.size());

    const int fetched = fetch_feature_report(dev, report.data(), lb::kConfigReplyLength, left);
    if (fetched < 0) {
        return fetched;
    }
    uint8_t* payload = &report[1];
    // The conversion works in place and has to come before unpacking, which knows only the current
    // offsets. cfgVersion is left as reported, so callers can still tell the earlier layout.
    if (payload[2] == lb::kCfgVersionEarlier) {
        convert_earlier_layout(payload);
    }
    unpack_config(payload, cfg);
    return fetched;
}

int lb_write_user_fw(hid_device* dev, const unsigned char* image, const HIDLB_SYS_CONFIG* cfg,
                     unsigned sector_count, uint8_t image_flag) {
    const uint8_t mode = image_flag ? lb::kModeWriteImage : lb::kModeWrite;
    const lb::Request request =
        lb::make_memory_transfer(lb::kMemFlashFirmware, mode, 0, sector_count);
    my_hid_send_feature_report(dev, request.data(), request.size());

    // With no sectors the request has still gone out, and the call succeeds even if a stop was
    // requested.
    if (sector_count == 0) {
        return 0;
    }
    if (lb_stop_requested()) {
        return -1;
    }
    // Only whole packets are sent, so the sector size must be a multiple of the payload. The image
    // must hold packets_per_sector payloads for each sector, since the pointer advances without a
    // bounds check.
    const unsigned packets_per_sector = cfg->fwSectorSize / lb::kReportPayload;
    uint8_t report[lb::kOutputReportLength];
    report[0] = lb::kReportId;
    for (unsigned sector = 0; sector < sector_count; ++sector) {
        for (unsigned packet = 0; packet < packets_per_sector; ++packet) {
            std::memcpy(&report[1], image, lb::kReportPayload);
            image += lb::kReportPayload;
            const int written = my_hid_write(dev, report, sizeof report);
            if (written < 0) {
                return written;
            }
        }
        // Not asked after the last sector, so a stop that comes once the whole image is sent does
        // not turn success into failure. Within a sector, a stop shows up as a write the transport
        // refuses.
        if (sector + 1 < sector_count && lb_stop_requested()) {
            return -1;
        }
    }
    return 0;
}

int lb_get_chksum(hid_device* dev, uint32_t* chksum, const HIDLB_SYS_CONFIG* /*cfg*/,
                  unsigned sector_count) {
    lb::Request request = lb::make_request(lb::kCmdFlashChecksum, lb::kLenFlashChecksum);
    lb::put_le32(&request[lb::kChecksumZero], 0);
    lb::put_le32(&request[lb::kChecksumSectors], sector_count);
    my_hid_send_feature_report(dev, request.data(), request.size());

    // The reply overwrites the request. Its length includes the report ID, so a successful fetch
    // returns one less: the 4 checksum bytes, which start at index 1.
    const int fetched = my_hid_get_feature_report(dev, request.data(), lb::kChecksumReplyLength);
    if (fetched < 0) {
        return fetched;
    }
    *chksum = lb::get_le32(&request[1]);
    return fetched;
}

// A firmware that does not accept the guard ignores the request and keeps answering, which
// lb_reboot_reconnect reports as StillAnswering. The 0 returned here therefore says only that the
// request was attempted.
int lb_reboot(hid_device* dev, uint32_t guard) {
    lb::Request request = lb::make_request(lb::kCmdSystemAction, lb::kLenSystemAction);
    lb::put_le32(&request[lb::kActionGuard], guard);
    request[lb::kActionCode] = lb::kActionReboot;
    // The adapter restarts without replying; reconnection tells whether it
    // took the request.
    my_hid_send_feature_report(dev, request.data(), request.size());
    return 0;
}
