#include "search_decision.h"

#include "all_Img.h"
#include "firmware_versions.h"
#include "write_gate.h"

namespace {

// The images the adapter's firmware and record ask for, before the bundle
// comparison has its say.
void DecideImages(const SearchReading& reading, SearchDecision& d) {
    const uint16_t boot = reading.boot_version;
    const LB_EEPROM_SYS_CFG& record = reading.record;
    if (boot != kBootVersionNeedsOldTools) {
        // Nothing in a damaged record but its serial can be trusted (a
        // record torn by a power cut mid-write reads as damaged), so the
        // update writes all of it anew. The bootloader's self-update at
        // restart is the one step that can leave an adapter unable to
        // start: it is taken only when the bootloader's own version asks
        // for it, or where its checksum word cannot be known otherwise (a
        // newer bootloader than the tool's).
        d.bootloader = boot <= kBootVersionLastNeedingUpdate || reading.force_boot ||
                       (reading.record_damaged && boot > kBootVersionCurrent);
    }
    d.app = reading.force_app || reading.record_damaged || boot == kBootVersionNeedsOldTools ||
            record.app_ver <= kLastAppVersionNeedingUpdate;
    // A mark still set means the cut came around the restart, and only the
    // full update clears it with a true record.
    if ((record.flags & LB_EEPROM_FLAGS_PRE_REBOOT) != 0) {
        d.bootloader = true;
        d.app = true;
    }
    if (record.app_state == LB_EEPROM_APP_STATE_PENDING) {
        d.app = true;
    }
}

// What the status says and whether "Update FW" is offered.
void DecideOffer(const SearchReading& reading, SearchDecision& d) {
    const uint32_t bundle = reading.record.bundle_ver;
    if (lb_eeprom_sys_cfg_unfinished(reading.record)) {
        // The next run must finish what a killed program, a pulled cable or
        // a power cut left.
        d.status = SearchStatus::Unfinished;
        d.offer_update = true;
    } else if (bundle == kToolBundleVersion) {
        d.offer_update = d.bootloader || d.app;
        d.status =
            d.offer_update ? SearchStatus::NewestUpdateAgain : SearchStatus::NewestNothingToDo;
    } else if (bundle > kToolBundleVersion) {
        d.status = SearchStatus::AdapterNewer;
        d.bootloader = true;
        d.app = true;
        d.offer_update = true;
    } else {
        // An older bundle is offered an update: at least the application
        // image and its record, which brings the record to this bundle.
        // "Update FW" never stands enabled for a press that would write
        // nothing.
        d.status = SearchStatus::Blank;
        d.app = true;
        d.offer_update = true;
    }
}

} // namespace

uint32_t KnownBootChecksum(uint16_t boot_version, uint32_t recorded) {
    return boot_version == kBootVersionCurrent ? boot_AesImage_chksum : recorded;
}

SearchDecision DecideSearch(const SearchReading& reading) {
    SearchDecision d;
    d.adapter_bundle = reading.record.bundle_ver;
    d.adapter_boot = reading.boot_version;
    DecideImages(reading, d);
    if (reading.boot_version == kBootVersionNeedsOldTools) {
        d.status = SearchStatus::UseOldTools;
        return d;
    }
    if (!reading.may_write) {
        // Placeholder images must never reach a real adapter: nothing to
        // write, so that even a press of "Update FW" writes nothing.
        d.bootloader = false;
        d.app = false;
        d.status = SearchStatus::PlaceholderFirmware;
        return d;
    }
    DecideOffer(reading, d);
    // Both images go to the same flash area from sector 0: the
    // bootloader-update image is always followed by the application image,
    // so that the area ends with the application in it.
    d.app = lumo::UnderTheWriteRules({d.bootloader, d.app}, true).application;
    d.confirm_bundle_downgrade = d.offer_update && reading.record.bundle_ver > kToolBundleVersion;
    d.confirm_bootloader_downgrade =
        d.offer_update && d.bootloader && reading.boot_version > kBootVersionCurrent;
    return d;
}
