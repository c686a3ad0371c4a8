/*
 * Plays the device end of the exchange as a state machine whose clock is passed in by the caller.
 * A feature report can queue replies, open a stream or ask for a restart; output reports then fill
 * flash or EEPROM through that stream, and replies wait in a queue until consumed. An accepted
 * restart may be held back until settle() finds it due. Restart and power-up both run the same
 * check, which may turn flash contents into the bootloader. Changes to the lasting state bump a
 * counter that tells the caller when to save.
 */
#include "adapter_model.h"

#include <algorithm>
#include <cstring>

#include "lb_protocol.h"
#include "le.h"

namespace sim {

AdapterModel::AdapterModel(const AdapterDescription& description)
    : description_(description), boot_version_(description.boot_version),
      eeprom_(description.eeprom),
      flash_(static_cast<size_t>(description.sector_count) * description.sector_size,
             lb::kEepromFillByte),
      usb_serial_(description.usb_serial) {}

// The two layouts place the sector fields two bytes apart: count and size sit at 12 and 14 in the
// earlier one, and at 10 and 12 otherwise, where byte 14 holds hw_version instead. Bytes not set
// here stay zero.
std::vector<uint8_t> AdapterModel::config_payload() const {
    std::vector<uint8_t> p(lb::kConfigSize, 0);
    lb::put_le16(&p[0], boot_version_);
    p[2] = description_.cfg_version;
    if (description_.cfg_version == lb::kCfgVersionEarlier) {
        lb::put_le16(&p[12], description_.sector_count);
        lb::put_le16(&p[14], description_.sector_size);
    } else {
        lb::put_le16(&p[10], description_.sector_count);
        lb::put_le16(&p[12], description_.sector_size);
        p[14] = description_.hw_version;
    }
    return p;
}

void AdapterModel::on_feature_report(const uint8_t* data, size_t length, uint64_t now_us) {
    if (length < lb::kFeatureRequestLength) {
        return; // not a request this firmware knows
    }
    if (now_us < silent_until_us_) {
        return; // busy with something of its own: the request is lost
    }
    // A new request abandons whatever the previous one left half done.
    replies_.clear();
    // An interrupted firmware stream leaves last_fw_complete_ false, so its partial image is not
    // installed at a restart.
    stream_ = Stream::None;

    switch (data[lb::kReqCommand]) {
    case lb::kCmdGetConfig:
        replies_.push_back({Target::ConfigReply, config_payload()});
        break;
    case lb::kCmdMemoryTransfer:
        start_memory_transfer(data);
        break;
    case lb::kCmdFlashChecksum: {
        const uint64_t sectors = lb::get_le32(&data[lb::kChecksumSectors]);
        const uint64_t bytes = sectors * description_.sector_size;
        std::vector<uint8_t> area(bytes, lb::kEepromFillByte);
        std::copy_n(flash_.begin(), std::min<uint64_t>(bytes, flash_.size()), area.begin());
        std::vector<uint8_t> p(4);
        lb::put_le32(p.data(),
                     flash_checksum(area.data(), area.size()) ^ description_.checksum_xor);
        replies_.push_back({Target::ChecksumReply, p});
        break;
    }
    case lb::kCmdSystemAction:
        // Firmware that is busy, or that does not accept the guard, stays
        // where it is and says nothing: the request looks the same either way.
        if (data[lb::kActionCode] != lb::kActionReboot) {
            break;
        }
        if (!description_.ignores_reboot &&
            lb::get_le32(&data[lb::kActionGuard]) == description_.reboot_guard) {
            accept_reboot(now_us);
        } else {
            silent_until_us_ = now_us + description_.silent_after_ignored_reboot_us;
        }
        break;
    default:
        break;
    }
}

void AdapterModel::start_memory_transfer(const uint8_t* request) {
    const uint8_t target = request[lb::kMemTarget];
    const uint8_t mode = request[lb::kMemMode];
    const uint64_t start = lb::get_le32(&request[lb::kMemStart]);
    const uint64_t amount = lb::get_le32(&request[lb::kMemAmount]);

    if (target == lb::kMemFlashFirmware && mode != lb::kModeRead) {
        stream_ = Stream::Firmware;
        // Firmware requests count in sectors, EEPROM requests in bytes. With 512-byte sectors,
        // start 2 and amount 3 give the range from 1024 up to, but not including, 2560.
        stream_pos_ = start * description_.sector_size;
        stream_end_ = stream_pos_ + amount * description_.sector_size;
        last_fw_bytes_ = amount * description_.sector_size;
        last_fw_complete_ = stream_pos_ >= stream_end_;
        ++changes_;
    } else if (target == lb::kMemEeprom && mode == lb::kModeWrite) {
        stream_ = Stream::Eeprom;
        stream_pos_ = start;
        stream_end_ = start + amount;
    } else if (target == lb::kMemEeprom && mode == lb::kModeRead) {
        // Even an amount of 0 queues one reply, and each reply is a full payload: the last is not
        // cut to the amount, and addresses past the EEPROM read as fill bytes.
        for (uint64_t at = start; at < start + std::max<uint64_t>(amount, 1);
             at += lb::kReportPayload) {
            std::vector<uint8_t> chunk(lb::kReportPayload, lb::kEepromFillByte);
            for (size_t i = 0; i < chunk.size() && at + i < eeprom_.size(); ++i) {
                chunk[i] = eeprom_[at + i];
            }
            replies_.push_back({Target::EepromReply, chunk});
        }
    }
}

Target AdapterModel::request_kind(const uint8_t* data, size_t length) {
    if (data == nullptr || length < lb::kFeatureRequestLength) {
        return Target::Send;
    }
    if (data[lb::kReqCommand] == lb::kCmdMemoryTransfer && data[lb::kMemTarget] == lb::kMemEeprom &&
        data[lb::kMemMode] == lb::kModeWrite) {
        return Target::EepromWrite;
    }
    if (data[lb::kReqCommand] == lb::kCmdSystemAction &&
        data[lb::kActionCode] == lb::kActionReboot) {
        return Target::Reboot;
    }
    return Target::Send;
}

void AdapterModel::on_output_report(const uint8_t* data, size_t length) {
    if (stream_ == Stream::None || length < 1) {
        return;
    }
    const uint8_t* payload = data + 1;
    const size_t n = std::min<size_t>(length - 1, lb::kReportPayload);
    // The position advances even where there is no memory to write, so an oversized stream still
    // ends. Bytes beyond stream_end_ are ignored: with 10 left, a longer payload gives up only its
    // first 10.
    for (size_t i = 0; i < n && stream_pos_ < stream_end_; ++i, ++stream_pos_) {
        if (stream_ == Stream::Firmware && stream_pos_ < flash_.size()) {
            flash_[stream_pos_] = payload[i];
        } else if (stream_ == Stream::Eeprom && stream_pos_ < eeprom_.size()) {
            eeprom_[stream_pos_] = payload[i];
        }
    }
    ++changes_;
    if (stream_pos_ >= stream_end_) {
        // The end of an EEPROM stream keeps the flag as it was, since writing the record after the
        // firmware must not undo a complete image.
        last_fw_complete_ = last_fw_complete_ || stream_ == Stream::Firmware;
        stream_ = Stream::None;
    }
}

// Copies the front reply and leaves it queued, so a fetch that fails or is cut short can be
// repeated; consume_reply() drops it once delivered.
bool AdapterModel::next_reply(std::vector<uint8_t>& payload, Target& kind) const {
    if (replies_.empty()) {
        return false;
    }
    payload = replies_.front().payload;
    kind = replies_.front().kind;
    return true;
}

void AdapterModel::consume_reply() {
    if (!replies_.empty()) {
        replies_.pop_front();
    }
}

// Ask before passing the report to on_output_report(), which closes the stream at its last byte
// and would make this return Write.
Target AdapterModel::output_kind() const {
    switch (stream_) {
    case Stream::Firmware:
        return Target::FirmwareData;
    case Stream::Eeprom:
        return Target::EepromData;
    default:
        return Target::Write;
    }
}

void AdapterModel::accept_reboot(uint64_t now_us) {
    ++reboots_;
    if (description_.reboot_linger_us == 0) {
        restart(now_us);
        return;
    }
    restart_pending_ = true;
    restart_at_us_ = now_us + description_.reboot_linger_us;
}

void AdapterModel::settle(uint64_t now_us) {
    if (restart_pending_ && now_us >= restart_at_us_) {
        restart_pending_ = false;
        // Passes the due time, not the current one, so a late call does not lengthen the absence:
        // due at 1000 with a delay of 500, the adapter is back at 1500 even if settled at 1200.
        restart(restart_at_us_);
    }
}

// The firmware installs a bootloader-update image only when the record
// written before the restart carries the pre-reboot mark, and only an image
// that arrived whole.
void AdapterModel::install_bootloader_if_marked() {
    const uint8_t flags = eeprom_[lb::kEepromSysCfgAddress + 32];
    // Both low bits must be set: 0x07 passes, 0x02 does not. The mark is not cleared here, so each
    // later restart installs again while it stands.
    if ((flags & 0x03) != 0x03 || last_fw_bytes_ == 0 || !last_fw_complete_) {
        return;
    }
    bootloader_.assign(flash_.begin(), flash_.begin() + static_cast<long>(std::min<uint64_t>(
                                                            last_fw_bytes_, flash_.size())));
    boot_version_ = description_.updated_boot_version;
    ++changes_;
}

void AdapterModel::restart(uint64_t now_us) {
    // Handles opened under the old generation no longer reach the adapter.
    ++generation_;
    if (description_.usb_serial_changes_at_reboot) {
        usb_serial_ = description_.usb_serial_after_reboot;
    }
    replies_.clear();
    stream_ = Stream::None;
    install_bootloader_if_marked();
    back_at_us_ = now_us + description_.reboot_delay_us;
    if (!description_.returns_after_reboot) {
        gone_for_good_ = true;
    }
}

// Does not look at a pending restart, so call settle() first.
bool AdapterModel::online(uint64_t now_us) const {
    return plugged_ && !gone_for_good_ && now_us >= back_at_us_;
}

LastingState AdapterModel::lasting() const {
    LastingState state;
    state.boot_version = boot_version_;
    state.eeprom = eeprom_;
    state.flash = flash_;
    state.bootloader = bootloader_;
    state.last_fw_bytes = last_fw_bytes_;
    state.last_fw_complete = last_fw_complete_;
    return state;
}

void AdapterModel::power_up(const LastingState& state) {
    boot_version_ = state.boot_version;
    eeprom_ = state.eeprom;
    // Saved flash may be shorter or longer than this adapter's; the fill covers what a shorter one
    // leaves, and any excess is dropped.
    std::fill(flash_.begin(), flash_.end(), lb::kEepromFillByte);
    std::copy_n(state.flash.begin(), std::min(state.flash.size(), flash_.size()), flash_.begin());
    bootloader_ = state.bootloader;
    last_fw_bytes_ = state.last_fw_bytes;
    last_fw_complete_ = state.last_fw_complete;
    replies_.clear();
    stream_ = Stream::None;
    install_bootloader_if_marked();
    ++changes_;
}

void AdapterModel::unplug() {
    // A second call must not bump the generation again; nothing in this class plugs the adapter
    // back in.
    if (plugged_) {
        plugged_ = false;
        ++generation_;
        replies_.clear();
        stream_ = Stream::None;
    }
}

} // namespace sim
