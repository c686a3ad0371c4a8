#include "update_job.h"

#include "adapter_facts.h"
#include "all_Img.h"
#include "firmware_gate.h"
#include "firmware_versions.h"
#include "image_transfer.h"
#include "lbMain.h"
#include "lb_clock.h"
#include "lb_protocol.h"
#include "write_gate.h"

namespace lumo {

namespace {

constexpr unsigned kStepPauseMs = 100;

int StepCount(bool bootloader, bool app) {
    return (bootloader ? 4 : 0) + (app ? 2 : 0);
}

// An old bootloader shows by its version whether the restart installed the
// new one; a current one reports the same version either way.
int BootVersionAfterRestart(uint16_t boot_version_before) {
    return boot_version_before <= kBootVersionLastNeedingUpdate ? kBootVersionCurrent
                                                                : LB_BOOT_VERSION_UNCHECKED;
}

// The front end counts the seconds of the wait for the restart, so that an
// adapter that does not come back never leaves it silent.
void TellWaitingForRestart(unsigned seconds, void* reporter) {
    static_cast<JobReporter*>(reporter)->RestartWait(seconds);
}

// Why a step that did not complete failed.
FailReason ReasonOf(UpdateStep step) {
    switch (step) {
    case UpdateStep::None:
        return FailReason::NothingToWrite;
    case UpdateStep::BootloaderImage:
    case UpdateStep::ApplicationImage:
        return FailReason::ImageNotConfirmed;
    case UpdateStep::MarkedRecord:
    case UpdateStep::RestartedRecord:
    case UpdateStep::ApplicationRecord:
        return FailReason::RecordNotWritten;
    case UpdateStep::Restart:
        return FailReason::AdapterNotBack;
    }
    return FailReason::None;
}

RestartFailure RestartFailureOf(lb_restart_result_t result) {
    switch (result) {
    case lb_restart_result_t::Confirmed:
    case lb_restart_result_t::Stopped:
        return RestartFailure::None;
    case lb_restart_result_t::StillAnswering:
        return RestartFailure::StillAnswering;
    case lb_restart_result_t::SeveralAdapters:
        return RestartFailure::SeveralAdapters;
    case lb_restart_result_t::SerialDiffers:
        return RestartFailure::SerialDiffers;
    case lb_restart_result_t::ReadsTimedOut:
        return RestartFailure::ReadsTimedOut;
    case lb_restart_result_t::NotFound:
        return RestartFailure::NotFound;
    case lb_restart_result_t::NotRestarted:
        return RestartFailure::NotRestarted;
    case lb_restart_result_t::OtherBootloader:
        return RestartFailure::OtherBootloader;
    }
    return RestartFailure::None;
}

} // namespace

void LeaveForTheUpdate(const SearchDecision* decision) {
    bootloader_need_update_by_bundle_fw = decision != nullptr && decision->bootloader ? 1 : 0;
    app_need_update = decision != nullptr && decision->app ? 1 : 0;
}

UpdateJob::UpdateJob(JobReporter& reporter, const JobOutcome* search) : reporter(reporter) {
    if (search != nullptr) {
        outcome_ = *search;
        outcome_.after.reset();
    } else {
        // What the search left, as far as the job can tell without it.
        SearchReading left;
        left.boot_version = lb_cfg.bootVersion;
        left.record = lb_eeprom_sys_cfg;
        outcome_.adapter = FactsOf(left, false);
    }
    outcome_.job = JobKind::Update;
    outcome_.outcome = Outcome::Failed;
    outcome_.reason = FailReason::None;
    outcome_.restart_failure = RestartFailure::None;
    outcome_.failed_step = UpdateStep::None;
    outcome_.refusal = Refusal::None;
    outcome_.elapsed_ms = 0;
}

int UpdateJob::WriteAesFwImgCommon(const unsigned char* image, uint32_t size,
                                   uint32_t expected_chksum) {
    return transfer_firmware_image(image, size, expected_chksum);
}

void UpdateJob::TellProgress() {
    reporter.Progress({progress, steps, step});
}

// The step under way, for the front end and for the outcome of a failure.
void UpdateJob::Begin(UpdateStep next) {
    step = next;
    TellProgress();
}

void UpdateJob::Advance() {
    ++progress;
    TellProgress();
}

int UpdateJob::Finish(int result) {
    return result == 0 ? Succeed() : Fail(ReasonOf(step));
}

int UpdateJob::Succeed() {
    // Every value as read back: the bootloader as the adapter gave it once
    // found again after its restart (whichever one it had before, an older
    // one allowed too), else as the search read it; the record as its last
    // write read back.
    FirmwareVersions after;
    after.boot = restarted_boot_version.value_or(outcome_.adapter.versions.boot);
    after.app = lb_eeprom_sys_cfg.app_ver;
    after.bundle = lb_eeprom_sys_cfg.bundle_ver;
    outcome_.after = after;
    outcome_.outcome = Outcome::Finished;
    outcome_.elapsed_ms = lb::NowMs() - started_ms;
    reporter.Result(outcome_);
    return 0;
}

int UpdateJob::Fail(FailReason reason) {
    // A stop request is not a failure of the adapter's: the front end asked.
    if (lb_stop_requested()) {
        outcome_.outcome = Outcome::Interrupted;
    } else {
        outcome_.outcome = Outcome::Failed;
        outcome_.reason = reason;
    }
    outcome_.failed_step = step;
    outcome_.elapsed_ms = lb::NowMs() - started_ms;
    reporter.Result(outcome_);
    return -1;
}

// Bootloader-update image, marked record, reboot, post-reboot record.
int UpdateJob::UpdateBootloader() {
    Begin(UpdateStep::BootloaderImage);
    Advance();
    if (WriteAesFwImgCommon(blfw_AesImage, sizeof blfw_AesImage, blfw_AesImage_chksum) != 0) {
        return -1;
    }
    if (lb_stop_requested()) {
        return -1;
    }
    Advance();
    bootloader_need_update_by_bundle_fw = 0;
    outcome_.bootloader_written = true;
    LB_SLEEP(kStepPauseMs);

    // The adapter that gets the marked record is the only one that may get
    // the post-reboot record; it is looked for where it was open.
    const std::string& open_at = outcome_.adapter.path;
    const LB_ADAPTER_ID rebooted =
        lb_adapter_id(lb_eeprom_sys_cfg, open_at.empty() ? nullptr : open_at.c_str());

    // The mark tells the adapter's bootloader to take the new image when it
    // restarts; it must never stay set in memory.
    Begin(UpdateStep::MarkedRecord);
    lb_eeprom_sys_cfg.flags |= LB_EEPROM_FLAGS_PRE_REBOOT;
    const int marked = lb_eeprom_sys_cfg_write(pHidDevice);
    lb_eeprom_sys_cfg.flags &= static_cast<uint8_t>(~LB_EEPROM_FLAGS_PRE_REBOOT);
    if (marked < 0) {
        return -1;
    }
    LB_SLEEP(kStepPauseMs);
    Begin(UpdateStep::Restart);
    lb_set_reconnect_observer(TellWaitingForRestart, &reporter);
    lb_restart_result_t restart = lb_restart_result_t::NotFound;
    uint16_t boot_version_found = 0;
    const int reconnected = lb_reboot_reconnect(
        &pDevices, &pHidDevice, lb::kVendorId, lb::kProductId, lb::kRebootGuard, rebooted,
        BootVersionAfterRestart(lb_cfg.bootVersion), &restart, &boot_version_found);
    lb_set_reconnect_observer(nullptr, nullptr);
    // The wait is over either way: its count must not stand as if it went on.
    reporter.Say({MessageId::RestartWaitOver});
    // A stop cuts the wait short, and the device layer reports that as a
    // success: the restart was never confirmed, so it is the step that
    // stopped and it is not counted done.
    if (reconnected < 0 || restart == lb_restart_result_t::Stopped) {
        outcome_.restart_failure = RestartFailureOf(restart);
        return -1;
    }
    restarted_boot_version = boot_version_found;
    // Back as another node (the kernel's /dev/hidrawN after the restart):
    // the adapter is where it was found, and the history says where the
    // update ended.
    outcome_.adapter.path = lb_hid_last_opened_path();
    Advance();

    Begin(UpdateStep::RestartedRecord);
    lb_eeprom_sys_cfg.flags &= static_cast<uint8_t>(~LB_EEPROM_FLAGS_PRE_REBOOT);
    lb_eeprom_sys_cfg.app_state =
        app_need_update ? LB_EEPROM_APP_STATE_PENDING : LB_EEPROM_APP_STATE_CURRENT;
    lb_eeprom_sys_cfg.boot_chksum = boot_AesImage_chksum;
    if (lb_eeprom_sys_cfg_write(pHidDevice) < 0) {
        return -1;
    }
    Advance();
    return lb_stop_requested() ? -1 : 0;
}

// Application image and its record.
int UpdateJob::UpdateApplication() {
    Begin(UpdateStep::ApplicationImage);
    Advance();
    LB_SLEEP(kStepPauseMs);
    if (WriteAesFwImgCommon(fw_AesImage, sizeof fw_AesImage, fw_AesImage_chksum) != 0) {
        return -1;
    }
    if (lb_stop_requested()) {
        return -1;
    }
    app_need_update = 0;
    outcome_.application_written = true;
    lb_eeprom_sys_cfg.app_ver = kCurrentAppVersion;
    lb_eeprom_sys_cfg.app_state = LB_EEPROM_APP_STATE_CURRENT;
    lb_eeprom_sys_cfg.app_blocks =
        static_cast<uint8_t>((sizeof fw_AesImage - 1) / lb_cfg.fwSectorSize + 1);
    lb_eeprom_sys_cfg.app_chksum = fw_AesImage_chksum;
    Begin(UpdateStep::ApplicationRecord);
    if (lb_eeprom_sys_cfg_write(pHidDevice) < 0) {
        return -1;
    }
    Advance();
    return 0;
}

// The search's lock was let go when its job ended (the window): taken again
// for the update, by the same place.
bool UpdateJob::Lock() {
    if (lock != nullptr) {
        return true;
    }
    const AdapterFacts& a = outcome_.adapter;
    auto taken = std::make_unique<AdapterLock>(LockPlaceOf(a.port, a.path), program);
    if (!taken->held()) {
        outcome_.outcome = Outcome::Refused;
        outcome_.refusal = Refusal::AdapterInUse;
        outcome_.held_by = taken->holder();
        outcome_.elapsed_ms = lb::NowMs() - started_ms;
        reporter.Result(outcome_);
        return false;
    }
    lock = std::move(taken);
    return true;
}

// Whatever set the flags, placeholder images never reach a real adapter and
// the bootloader-update image is followed by the application.
void UpdateJob::HoldTheFlagsToTheWriteRules() {
    const Images held = UnderTheWriteRules(
        {bootloader_need_update_by_bundle_fw != 0, app_need_update != 0}, FirmwareMayBeWritten());
    bootloader_need_update_by_bundle_fw = held.bootloader ? 1 : 0;
    app_need_update = held.application ? 1 : 0;
}

int UpdateJob::Entry_Update() {
    started_ms = lb::NowMs();
    restarted_boot_version.reset();
    HoldTheFlagsToTheWriteRules();
    const int steps_to_do = StepCount(bootloader_need_update_by_bundle_fw, app_need_update);
    if (steps_to_do == 0) {
        return Finish(-1);
    }
    progress = 0;
    steps = steps_to_do;
    TellProgress();
    lb_eeprom_sys_cfg.bundle_ver = kToolBundleVersion;

    if (pHidDevice == nullptr) {
        return Fail(FailReason::NoAdapter);
    }
    if (!Lock()) {
        return -1;
    }
    if (bootloader_need_update_by_bundle_fw && UpdateBootloader() != 0) {
        return Finish(-1);
    }
    if (!app_need_update) {
        return Finish(0);
    }
    if (lb_stop_requested()) {
        return Finish(-1);
    }
    return Finish(UpdateApplication());
}

} // namespace lumo
