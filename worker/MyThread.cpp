#include "MyThread.h"

#include "MainDialog.h"
#include "all_Img.h"
#include "firmware_gate.h"
#include "firmware_versions.h"
#include "image_transfer.h"
#include "lbMain.h"
#include "lb_protocol.h"

unsigned char app_need_update = 0;
unsigned char bootloader_need_update_by_bundle_fw = 0;

namespace {

constexpr unsigned kStepPauseMs = 100;

int StepCount(bool bootloader, bool app) {
    return (bootloader ? 4 : 0) + (app ? 2 : 0);
}

// An old bootloader shows by its version whether the restart installed the
// new one; a current one reports the same version either way.
uint16_t BootVersionAfterRestart(uint16_t boot_version_before) {
    return boot_version_before <= kBootVersionLastNeedingUpdate ? kBootVersionCurrent
                                                                : LB_ANY_BOOT_VERSION;
}

// The rules stand whatever the flags the job is handed: placeholder images
// never reach a real adapter, and the bootloader-update image, which takes
// the application's place in flash, is always followed by the application.
void HoldToTheWriteRules() {
    if (!FirmwareMayBeWritten()) {
        app_need_update = 0;
        bootloader_need_update_by_bundle_fw = 0;
    }
    if (bootloader_need_update_by_bundle_fw) {
        app_need_update = 1;
    }
}

} // namespace

MyThread::MyThread(MainDialog* dialog) : wxThread(wxTHREAD_DETACHED), pDialog(dialog) {}

MyThread::~MyThread() {
    wxCriticalSectionLocker lock(pDialog->threadLock);
    pDialog->pThread = nullptr;
}

wxThread::ExitCode MyThread::Entry() {
    const int result = pDialog->threadJob == JOB_CONNECT ? Entry_Connect() : Entry_Update();
    return reinterpret_cast<ExitCode>(static_cast<intptr_t>(result));
}

void MyThread::QueueCompletion() {
    wxQueueEvent(pDialog, new wxThreadEvent(wxEVT_THREAD, ID_THREAD_DONE));
}

int MyThread::Entry_Connect() {
    const int found = pDialog->SearchDevice();
    pDialog->ShowResult("");
    pDialog->UiUpdateConnect(found == 0 ? UI_SHOW_SUCCESS : UI_SHOW_FAIL);
    QueueCompletion();
    return found == 0 ? 0 : -1;
}

int MyThread::WriteAesFwImgCommon(const unsigned char* image, uint32_t size,
                                  uint32_t expected_chksum) {
    return lb_transfer_image(image, size, expected_chksum);
}

void MyThread::Advance() {
    ++progress;
    pDialog->ShowProgress(progress);
}

int MyThread::Finish(int result) {
    return result == 0 ? Succeed() : Fail(wxGetTranslation(MainDialog::kUpdateAgainAdvice));
}

int MyThread::Succeed() {
    pDialog->ShowUpdateSucceeded();
    pDialog->ShowProgress(progress);
    pDialog->UiUpdateWrite(UI_SHOW_SUCCESS);
    QueueCompletion();
    return 0;
}

int MyThread::Fail(const wxString& status) {
    // A stop request comes from the window closing: nobody is left to read it.
    if (!lb_stop_requested()) {
        pDialog->ShowUpdateFailed(status);
    }
    pDialog->UiUpdateWrite(UI_SHOW_FAIL);
    QueueCompletion();
    return -1;
}

// Bootloader-update image, marked record, reboot, post-reboot record.
int MyThread::UpdateBootloader() {
    Advance();
    if (WriteAesFwImgCommon(blfw_AesImage, sizeof blfw_AesImage, blfw_AesImage_chksum) != 0) {
        return -1;
    }
    if (lb_stop_requested()) {
        return -1;
    }
    Advance();
    bootloader_need_update_by_bundle_fw = 0;
    LB_SLEEP(kStepPauseMs);

    // The adapter that gets the marked record is the only one that may get
    // the post-reboot record.
    const LB_ADAPTER_ID rebooted = lb_adapter_id(lb_eeprom_sys_cfg);

    // The mark tells the adapter's bootloader to take the new image when it
    // restarts; it must never stay set in memory.
    lb_eeprom_sys_cfg.flags |= LB_EEPROM_FLAGS_PRE_REBOOT;
    const int marked = lb_eeprom_sys_cfg_write(pHidDevice);
    lb_eeprom_sys_cfg.flags &= static_cast<uint8_t>(~LB_EEPROM_FLAGS_PRE_REBOOT);
    if (marked < 0) {
        return -1;
    }
    LB_SLEEP(kStepPauseMs);
    if (lb_reboot_reconnect(&pDevices, &pHidDevice, lb::kVendorId, lb::kProductId, lb::kRebootGuard,
                            rebooted, BootVersionAfterRestart(lb_cfg.bootVersion)) < 0) {
        return -1;
    }
    Advance();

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
int MyThread::UpdateApplication() {
    Advance();
    LB_SLEEP(kStepPauseMs);
    if (WriteAesFwImgCommon(fw_AesImage, sizeof fw_AesImage, fw_AesImage_chksum) != 0) {
        return -1;
    }
    if (lb_stop_requested()) {
        return -1;
    }
    app_need_update = 0;
    lb_eeprom_sys_cfg.app_ver = kCurrentAppVersion;
    lb_eeprom_sys_cfg.app_state = LB_EEPROM_APP_STATE_CURRENT;
    lb_eeprom_sys_cfg.app_blocks =
        static_cast<uint8_t>((sizeof fw_AesImage - 1) / lb_cfg.fwSectorSize + 1);
    lb_eeprom_sys_cfg.app_chksum = fw_AesImage_chksum;
    if (lb_eeprom_sys_cfg_write(pHidDevice) < 0) {
        return -1;
    }
    Advance();
    return 0;
}

int MyThread::Entry_Update() {
    HoldToTheWriteRules();
    const int steps = StepCount(bootloader_need_update_by_bundle_fw, app_need_update);
    if (steps == 0) {
        pDialog->UiUpdate(false);
        return Finish(-1);
    }
    progress = 0;
    pDialog->ShowProgressRange(steps);
    pDialog->ShowProgress(0);
    lb_eeprom_sys_cfg.bundle_ver = kToolBundleVersion;

    if (pHidDevice == nullptr) {
        return Fail(_("Unable To Connect to Device"));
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
