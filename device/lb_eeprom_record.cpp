// The EEPROM system-configuration record in memory: defaults, checksum,
// check, and the wire image.
#include "lbMain.h"

#include <cstring>

#include "le.h"

// Byte offsets are written out here rather than taken from the struct, so neither padding nor host
// byte order reaches the adapter. lb_eeprom_sys_cfg_unpack mirrors them and the checksum sums this
// image, so moving a field changes all three.
void lb_eeprom_sys_cfg_pack(const LB_EEPROM_SYS_CFG& r, uint8_t out[64]) {
    lb::put_le16(&out[0], r.sign);
    lb::put_le16(&out[2], r.crc);
    out[4] = r.len;
    out[5] = r.ver;
    lb::put_le16(&out[6], r.app_ver);
    lb::put_le32(&out[8], r.bundle_ver);
    std::memcpy(&out[12], r.serial, sizeof r.serial);
    lb::put_le32(&out[28], r.app_chksum);
    out[32] = r.flags;
    out[33] = r.app_state;
    out[34] = r.app_blocks;
    out[35] = r.reserved;
    lb::put_le32(&out[36], r.boot_chksum);
    std::memcpy(&out[40], r.reserved2, sizeof r.reserved2);
}

// Takes the bytes as they come, with no check of sign, length or checksum. The serial may fill all
// 16 bytes and so have no terminating zero.
void lb_eeprom_sys_cfg_unpack(const uint8_t in[64], LB_EEPROM_SYS_CFG& r) {
    r.sign = lb::get_le16(&in[0]);
    r.crc = lb::get_le16(&in[2]);
    r.len = in[4];
    r.ver = in[5];
    r.app_ver = lb::get_le16(&in[6]);
    r.bundle_ver = lb::get_le32(&in[8]);
    std::memcpy(r.serial, &in[12], sizeof r.serial);
    r.app_chksum = lb::get_le32(&in[28]);
    r.flags = in[32];
    r.app_state = in[33];
    r.app_blocks = in[34];
    r.reserved = in[35];
    r.boot_chksum = lb::get_le32(&in[36]);
    std::memcpy(r.reserved2, &in[40], sizeof r.reserved2);
}

// A plain byte sum over the packed image, taking record.len bytes from LB_EEPROM_CRC_START, so len
// must be set before the call.
uint16_t lb_eeprom_sys_cfg_crc(const LB_EEPROM_SYS_CFG& record) {
    uint8_t image[sizeof(LB_EEPROM_SYS_CFG)];
    lb_eeprom_sys_cfg_pack(record, image);
    // len is adapter data and may claim more than the record holds.
    size_t end = LB_EEPROM_CRC_START + record.len;
    if (end > sizeof image) {
        end = sizeof image;
    }
    unsigned sum = 0;
    for (size_t i = LB_EEPROM_CRC_START; i < end; ++i) {
        sum += image[i];
    }
    // Even 64 bytes of 0xFF add up to only 16320, so the cast loses nothing.
    return static_cast<uint16_t>(sum);
}

void lb_eeprom_sys_cfg_init(hid_device* /*dev*/, uint32_t bundle_ver, uint16_t app_ver) {
    LB_EEPROM_SYS_CFG& r = lb_eeprom_sys_cfg;
    std::memset(&r, 0, sizeof r);
    r.sign = LB_EEPROM_SIGN;
    r.len = LB_EEPROM_LEN_CURRENT;
    r.ver = LB_EEPROM_VER_CURRENT;
    r.bundle_ver = bundle_ver;
    r.app_ver = app_ver;
    static_assert(sizeof LB_EEPROM_DEFAULT_SERIAL <= sizeof r.serial, "default serial fits");
    std::memcpy(r.serial, LB_EEPROM_DEFAULT_SERIAL, sizeof LB_EEPROM_DEFAULT_SERIAL);
    // Comes last because the sum depends on the fields set above.
    r.crc = lb_eeprom_sys_cfg_crc(r);
}

// A record upgraded by lb_eeprom_sys_cfg_read arrives with a fresh length and checksum, so for it
// only the sign still tells anything.
int lb_eeprom_sys_cfg_check() {
    const LB_EEPROM_SYS_CFG& r = lb_eeprom_sys_cfg;
    if (r.sign != LB_EEPROM_SIGN) {
        return -1;
    }
    if (r.len < LB_EEPROM_LEN_MIN || r.len > LB_EEPROM_LEN_CURRENT) {
        return -1;
    }
    return lb_eeprom_sys_cfg_crc(r) == r.crc ? 0 : -1;
}

// Looks only as far as the first zero: an empty serial fails, while 16 printable bytes without a
// zero pass.
bool lb_eeprom_serial_readable(const char (&serial)[16]) {
    size_t length = 0;
    while (length < sizeof serial && serial[length] != '\0') {
        const auto c = static_cast<unsigned char>(serial[length]);
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
        ++length;
    }
    return length > 0;
}

// On false the global record is left untouched. On true only its serial and checksum have changed.
bool lb_eeprom_sys_cfg_keep_serial(const LB_EEPROM_SYS_CFG& damaged) {
    if (!lb_eeprom_serial_readable(damaged.serial)) {
        return false;
    }
    LB_EEPROM_SYS_CFG& r = lb_eeprom_sys_cfg;
    std::memcpy(r.serial, damaged.serial, sizeof r.serial);
    r.crc = lb_eeprom_sys_cfg_crc(r);
    return true;
}

// Either mark is enough, and other flag bits are ignored.
bool lb_eeprom_sys_cfg_unfinished(const LB_EEPROM_SYS_CFG& record) {
    return (record.flags & LB_EEPROM_FLAGS_PRE_REBOOT) != 0 ||
           record.app_state == LB_EEPROM_APP_STATE_PENDING;
}
