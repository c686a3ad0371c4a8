// EEPROM transfers over the memory-transfer request, and the record's read
// and write at its fixed address.
#include "lbMain.h"

#include <algorithm>
#include <cstring>

#include "lb_protocol.h"
#include "lb_request.h"

namespace {

uint32_t chunk_count(uint32_t count) {
    const uint32_t chunks = count / lb::kReportPayload + (count % lb::kReportPayload ? 1 : 0);
    return std::max<uint32_t>(chunks, 1);
}

// Bytes of the transfer's count that fall into chunk i.
size_t bytes_in_chunk(uint32_t count, uint32_t i) {
    const uint64_t start = static_cast<uint64_t>(i) * lb::kReportPayload;
    if (start >= count) {
        return 0;
    }
    return static_cast<size_t>(std::min<uint64_t>(lb::kReportPayload, count - start));
}

// A version-1 record keeps its fields; only the header moves to the current
// layout, with a checksum over all 59 bytes. Nothing vouches for what it
// held, so a serial that does not read as one is not carried into a valid
// record, where it would be shown and written back.
void upgrade_old_record(LB_EEPROM_SYS_CFG& r) {
    if (!lb_eeprom_serial_readable(r.serial)) {
        std::memset(r.serial, 0, sizeof r.serial);
        std::memcpy(r.serial, LB_EEPROM_DEFAULT_SERIAL, sizeof LB_EEPROM_DEFAULT_SERIAL);
    }
    r.ver = LB_EEPROM_VER_CURRENT;
    r.len = LB_EEPROM_LEN_CURRENT;
    r.crc = lb_eeprom_sys_cfg_crc(r);
}

} // namespace

int lb_write_eeprom(hid_device* dev, const uint8_t* src, uint32_t address, uint32_t count) {
    const lb::Request request =
        lb::make_memory_transfer(lb::kMemEeprom, lb::kModeWrite, address, count);
    // The data reports alone decide the outcome of a write.
    my_hid_send_feature_report(dev, request.data(), request.size());

    uint8_t report[lb::kOutputReportLength];
    const uint32_t chunks = chunk_count(count);
    for (uint32_t i = 0; i < chunks; ++i) {
        const size_t n = bytes_in_chunk(count, i);
        report[0] = lb::kReportId;
        std::memset(&report[1], lb::kEepromFillByte, lb::kReportPayload);
        if (n > 0) {
            std::memcpy(&report[1], src + static_cast<size_t>(i) * lb::kReportPayload, n);
        }
        const int written = my_hid_write(dev, report, sizeof report);
        if (written < 0) {
            return written;
        }
    }
    return 0;
}

int lb_read_eeprom(hid_device* dev, uint8_t* dest, uint32_t address, uint32_t count) {
    const lb::Request request =
        lb::make_memory_transfer(lb::kMemEeprom, lb::kModeRead, address, count);
    const int sent = my_hid_send_feature_report(dev, request.data(), request.size());
    if (sent < 0) {
        return sent;
    }
    uint8_t reply[lb::kEepromReplyLength];
    const uint32_t chunks = chunk_count(count);
    for (uint32_t i = 0; i < chunks; ++i) {
        reply[0] = lb::kReportId;
        const int fetched = my_hid_get_feature_report(dev, reply, sizeof reply);
        if (fetched < 0) {
            return fetched;
        }
        const size_t n = bytes_in_chunk(count, i);
        if (n > 0) {
            std::memcpy(dest + static_cast<size_t>(i) * lb::kReportPayload, &reply[1], n);
        }
    }
    return 0;
}

int lb_eeprom_sys_cfg_read(hid_device* dev) {
    uint8_t image[lb::kEepromSysCfgSize];
    const int result = lb_read_eeprom(dev, image, lb::kEepromSysCfgAddress, sizeof image);
    if (result < 0) {
        return result;
    }
    lb_eeprom_sys_cfg_unpack(image, lb_eeprom_sys_cfg);
    if (lb_eeprom_sys_cfg.ver == LB_EEPROM_VER_OLD) {
        upgrade_old_record(lb_eeprom_sys_cfg);
    }
    return result;
}

int lb_eeprom_sys_cfg_write(hid_device* dev) {
    lb_eeprom_sys_cfg.crc = lb_eeprom_sys_cfg_crc(lb_eeprom_sys_cfg);
    uint8_t image[lb::kEepromSysCfgSize];
    lb_eeprom_sys_cfg_pack(lb_eeprom_sys_cfg, image);
    const int written = lb_write_eeprom(dev, image, lb::kEepromSysCfgAddress, sizeof image);
    if (written < 0) {
        return written;
    }
    uint8_t read_back[lb::kEepromSysCfgSize];
    const int read = lb_read_eeprom(dev, read_back, lb::kEepromSysCfgAddress, sizeof read_back);
    if (read < 0) {
        return read;
    }
    return std::memcmp(image, read_back, sizeof image) == 0 ? 0 : -1;
}
