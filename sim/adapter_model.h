// The adapter's side of the protocol: what it does with each request and
// report, and what it answers. No hidapi, no faults, no locking here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {

// What the adapter keeps without power: EEPROM, flash, the bootloader it
// runs and what the power-up rule needs to know about the last firmware
// write. Everything else (a stream in progress, replies, a pending restart)
// is lost at a power cycle.
struct LastingState {
    uint16_t boot_version = 0;
    std::array<uint8_t, kEepromSize> eeprom{};
    std::vector<uint8_t> flash;
    std::vector<uint8_t> bootloader;
    uint64_t last_fw_bytes = 0;    // size of the last firmware write
    bool last_fw_complete = false; // whether all of it arrived
};

class AdapterModel {
  public:
    explicit AdapterModel(const AdapterDescription& description);

    // A 21-byte (or other) feature report arrived.
    void on_feature_report(const uint8_t* data, size_t length, uint64_t now_us);
    // An output report arrived.
    void on_output_report(const uint8_t* data, size_t length);
    // The adapter's next reply, or false when it has none ready. The payload
    // excludes the report-ID byte.
    bool next_reply(std::vector<uint8_t>& payload, Target& kind) const;
    void consume_reply();

    // What kind of exchange the next output report is.
    Target output_kind() const;
    // What kind of request a feature report is, for fault injection.
    static Target request_kind(const uint8_t* data, size_t length);

    // Carries out a restart that was accepted earlier and is due by now.
    void settle(uint64_t now_us);
    bool online(uint64_t now_us) const;
    // The USB serial-number string it lists now.
    const std::string& usb_serial() const { return usb_serial_; }
    uint32_t generation() const { return generation_; }
    void unplug();

    const AdapterDescription& description() const { return description_; }
    const std::array<uint8_t, kEepromSize>& eeprom() const { return eeprom_; }
    const std::vector<uint8_t>& flash() const { return flash_; }
    const std::vector<uint8_t>& installed_bootloader() const { return bootloader_; }
    uint16_t boot_version() const { return boot_version_; }
    int reboots() const { return reboots_; }
    uint64_t last_firmware_bytes() const { return last_fw_bytes_; }

    LastingState lasting() const;
    // Power comes back with this state: the adapter starts from it as from
    // a restart, so a marked record with a whole firmware write in flash
    // installs that image as the bootloader.
    void power_up(const LastingState& state);
    // Bumped whenever what lasting() returns changes.
    uint64_t changes() const { return changes_; }

  private:
    struct Reply {
        Target kind;
        std::vector<uint8_t> payload;
    };
    enum class Stream { None, Firmware, Eeprom };

    std::vector<uint8_t> config_payload() const;
    void start_memory_transfer(const uint8_t* request);
    void accept_reboot(uint64_t now_us);
    void restart(uint64_t now_us);
    void install_bootloader_if_marked();

    AdapterDescription description_;
    uint16_t boot_version_;
    std::array<uint8_t, kEepromSize> eeprom_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> bootloader_;
    std::deque<Reply> replies_;

    Stream stream_ = Stream::None;
    uint64_t stream_pos_ = 0;    // next byte address of the stream
    uint64_t stream_end_ = 0;    // one past the last byte it carries
    uint64_t last_fw_bytes_ = 0; // size of the last firmware write
    bool last_fw_complete_ = false;
    uint64_t changes_ = 0;

    uint32_t generation_ = 0; // bumped whenever the adapter leaves the bus
    bool plugged_ = true;
    bool gone_for_good_ = false;
    uint64_t back_at_us_ = 0;
    bool restart_pending_ = false;
    uint64_t silent_until_us_ = 0; // after an ignored reboot request
    uint64_t restart_at_us_ = 0;
    std::string usb_serial_;
    int reboots_ = 0;
};

} // namespace sim
