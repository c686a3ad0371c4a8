#include "adapter_facts.h"

#include "firmware_versions.h"

namespace lumo {

namespace {

RecordState StateOf(const SearchReading& reading, bool record_kept) {
    if (!record_kept) {
        return RecordState::None;
    }
    if (reading.record_damaged) {
        return RecordState::Damaged;
    }
    return lb_eeprom_sys_cfg_unfinished(reading.record) ? RecordState::Unfinished
                                                        : RecordState::Sound;
}

} // namespace

std::string SerialBytes(const LB_EEPROM_SYS_CFG& record) {
    size_t length = 0;
    while (length < sizeof record.serial && record.serial[length] != '\0') {
        ++length;
    }
    return std::string(record.serial, length);
}

AdapterFacts FactsOf(const SearchReading& reading, bool record_kept) {
    AdapterFacts facts;
    facts.record = StateOf(reading, record_kept);
    facts.versions.boot = reading.boot_version;
    facts.versions.app = reading.record.app_ver;
    if (facts.record == RecordState::None) {
        facts.versions.bundle = kBundleWithoutRecord;
        return facts;
    }
    facts.serial = SerialBytes(reading.record);
    facts.versions.bundle = reading.record.bundle_ver;
    facts.versions_known = facts.record != RecordState::Damaged;
    return facts;
}

} // namespace lumo
