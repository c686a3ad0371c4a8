#include "MainDialog.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/utils.h>

#include "firmware_versions.h"
#include "lbMain.h"
#include "lb_protocol.h"

namespace {

// A product name: never translated.
constexpr char kModelName[] = "Norel QX7 Adapter";

wxString BundleText(uint32_t bundle) {
    return wxString::Format("V%d.%d.%d", BundleMajor(bundle), BundleMinor(bundle),
                            BundlePatch(bundle));
}

// The serial is adapter data: at most 16 bytes, ended by the first NUL, any
// byte value allowed.
wxString SerialText(const LB_EEPROM_SYS_CFG& record) {
    size_t length = 0;
    while (length < sizeof record.serial && record.serial[length] != '\0') {
        ++length;
    }
    return wxString(record.serial, wxConvISO8859_1, length);
}

} // namespace

MainDialog::MainDialog(wxWindow* parent)
    : MainDialogBaseClass(parent, wxID_ANY, _("Firmware Update"), wxDefaultPosition,
                          wxSize(500, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      pThread(nullptr), threadJob(0) {
    m_checkBoxForceApp->Hide();
    m_checkBoxForceBootloader->Hide();
    m_checkBoxUsbTest->Hide();
    SetTitle(wxString::Format(_("%s Firmware Update Tools %s"), kModelName,
                              BundleText(kToolBundleVersion)));
    // A library that cannot start shows later as "Unable To Connect to Device".
    hid_init();
    lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
}

MainDialog::~MainDialog() {
    {
        wxCriticalSectionLocker lock(threadLock);
        if (pThread != nullptr) {
            wxMessageOutputDebug().Printf("MYFRAME: deleting thread");
            thread_stop = true;
        }
    }
    // The worker gives up at its next check point; it never waits for this
    // thread once thread_stop is set, so this wait ends.
    for (;;) {
        {
            wxCriticalSectionLocker lock(threadLock);
            if (pThread == nullptr) {
                break;
            }
        }
        wxMilliSleep(1);
    }
    lb_close(&pHidDevice);
}

bool MainDialog::WorkerRunning() {
    wxCriticalSectionLocker lock(threadLock);
    return pThread != nullptr;
}

// One worker at a time: a press while one runs is ignored, and changes
// nothing the running worker owns.
void MainDialog::OnBtnsearchButtonClicked(wxCommandEvent& /*event*/) {
    if (WorkerRunning()) {
        return;
    }
    threadJob = JOB_CONNECT;
    lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
    // Controls are read here, on the GUI thread, and handed to the job.
    forceAppOption = m_checkBoxForceApp->GetValue();
    forceBootOption = m_checkBoxForceBootloader->GetValue();
    StartWorker(JOB_CONNECT);
}

void MainDialog::OnBtnupdateButtonClicked(wxCommandEvent& /*event*/) {
    if (WorkerRunning()) {
        return;
    }
    StartWorker(JOB_UPDATE);
}

void MainDialog::StartWorker(int job) {
    threadJob = job;
    thread_stop = false;
    auto* thread = new MyThread(this);
    {
        wxCriticalSectionLocker lock(threadLock);
        pThread = thread;
    }
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        wxLogError("%s", _("Can't create the thread!"));
        delete thread; // its destructor clears pThread
        wxCriticalSectionLocker lock(threadLock);
        pThread = nullptr;
    }
}

void MainDialog::OnThreadCompletion(wxThreadEvent& /*event*/) {
    wxMessageOutputDebug().Printf("MYFRAME: MyThread exited!\n");
}

// ---- Changes asked for by the jobs ------------------------------------------

// Queued calls keep their order and reach the GUI thread before the job's
// completion event, which is queued the same way. Calls still queued when the
// window is destroyed are dropped with it.
template <typename Change> void MainDialog::Post(Change change) {
    CallAfter(change);
}

void MainDialog::ShowModel(const wxString& text) {
    Post([this, text] { m_staticTextModel->SetLabelText(text); });
}
void MainDialog::ShowVersion(const wxString& text) {
    Post([this, text] { m_staticTextVersion->SetLabelText(text); });
}
void MainDialog::ShowSerial(const wxString& text) {
    Post([this, text] { m_staticTextSerial->SetLabelText(text); });
}
void MainDialog::ShowStatus(const wxString& text) {
    Post([this, text] { m_staticTextStatus->SetLabelText(text); });
}
void MainDialog::ShowResult(const wxString& text) {
    Post([this, text] { m_staticTextResult->SetLabelText(text); });
}
void MainDialog::ShowProgressRange(int range) {
    Post([this, range] { m_gaugeProgress->SetRange(range); });
}
void MainDialog::ShowProgress(int value) {
    Post([this, value] { m_gaugeProgress->SetValue(value); });
}

void MainDialog::ShowUpdateFailed(const wxString& status) {
    ShowResult(_("Update Failed"));
    ShowStatus(status);
}

void MainDialog::UiUpdate(bool enable_update) {
    Post([this, enable_update] { m_btnUpdate->Enable(enable_update); });
}

void MainDialog::UiUpdateConnect(ui_show_type_t show) {
    UiUpdate(show == UI_SHOW_SUCCESS);
}

void MainDialog::UiUpdateWrite(ui_show_type_t /*show*/) {
    UiUpdate(false);
}

// Formatted on the calling thread, which owns the record while it runs.
void MainDialog::UiUpdateEepromSysCfg() {
    ShowVersion(wxString::Format(_("Version  : %s"), BundleText(lb_eeprom_sys_cfg.bundle_ver)));
    ShowSerial(wxString::Format(_("Serial ID: %s"), SerialText(lb_eeprom_sys_cfg)));
}

void MainDialog::TellRecordDamaged() {
    struct Answer {
        std::mutex mutex;
        std::condition_variable closed;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    Post([this, answer] {
        wxMessageBox(_("System Informations was corrupted, need to update again"),
                     _("Firmware Update"), wxOK | wxICON_INFORMATION, this);
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->done = true;
        answer->closed.notify_all();
    });
    // A window being destroyed no longer runs its queue; stop waiting then.
    std::unique_lock<std::mutex> lock(answer->mutex);
    while (!answer->done && !lb_stop_requested()) {
        answer->closed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

// ---- The search (runs on the worker) ------------------------------------------

int MainDialog::SearchDevice() {
    bootloader_need_update_by_bundle_fw = 0;
    app_need_update = 0;
    ShowModel(_("Model    :"));
    ShowVersion(_("Version  :"));
    ShowSerial(_("Serail ID:"));
    ShowStatus(_("Searching Device...."));
    UiUpdate(false);
    ShowResult("");
    ShowProgress(0);
    bool forceApp = forceAppOption;
    const bool forceBoot = forceBootOption;

    if (lb_hid_reconnect(&pDevices, &pHidDevice, lb::kVendorId, lb::kProductId) < 0) {
        ShowStatus(_("Unable To Connect to Device"));
        return -1;
    }
    // Which of several adapters is the one to update is the user's choice,
    // not the enumeration order's.
    if (lb_count_adapters(pDevices) > 1) {
        ShowStatus(_("More Than One Device Found, Plug In Only One"));
        return -1;
    }
    const wxString model = kModelName;
    if (pHidDevice == nullptr) {
        ShowStatus(_("Unable To Connect to Device"));
        return -1;
    }
    // An adapter that does not answer must not leave "Searching Device...."
    // standing after the search has ended.
    if (lb_get_config(pHidDevice, &lb_cfg) < 0) {
        ShowStatus(_("Unable To Connect to Device"));
        return -1;
    }

    wxString version = " V0.1.0 ";
    wxString serial = LB_EEPROM_DEFAULT_SERIAL;
    const uint16_t boot = lb_cfg.bootVersion;
    if (boot >= kBootVersionWithEepromRecord) {
        if (lb_eeprom_sys_cfg_read(pHidDevice) < 0) {
            ShowStatus(_("Unable To Connect to Device"));
            return -1;
        }
        if (lb_eeprom_sys_cfg_check() != 0) {
            // The serial is what tells adapters apart: never lose it to the
            // defaults while it can still be read.
            const LB_EEPROM_SYS_CFG damaged = lb_eeprom_sys_cfg;
            lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
            lb_eeprom_sys_cfg_keep_serial(damaged);
            TellRecordDamaged();
            forceApp = true;
        }
        version = BundleText(lb_eeprom_sys_cfg.bundle_ver);
        serial = SerialText(lb_eeprom_sys_cfg);
    }

    if (boot == kBootVersionNeedsOldTools) {
        bootloader_need_update_by_bundle_fw = 0;
    } else {
        const bool old_boot = boot <= kBootVersionLastNeedingUpdate;
        bootloader_need_update_by_bundle_fw = (old_boot || forceBoot) ? 1 : 0;
    }
    app_need_update = (forceApp || boot == kBootVersionNeedsOldTools ||
                       lb_eeprom_sys_cfg.app_ver <= kLastAppVersionNeedingUpdate)
                          ? 1
                          : 0;
    // The next run must finish what a killed program, a pulled cable or a
    // power cut left: a mark still set means the cut came around the
    // restart, and only the full update clears it with a true record.
    const bool unfinished = lb_eeprom_sys_cfg_unfinished(lb_eeprom_sys_cfg);
    if ((lb_eeprom_sys_cfg.flags & LB_EEPROM_FLAGS_PRE_REBOOT) != 0) {
        bootloader_need_update_by_bundle_fw = 1;
        app_need_update = 1;
    }
    if (lb_eeprom_sys_cfg.app_state == LB_EEPROM_APP_STATE_PENDING) {
        app_need_update = 1;
    }

    ShowModel(wxString::Format(_("Model    : %s"), model));
    ShowSerial(wxString::Format(_("Serail ID: %s"), serial));
    ShowVersion(wxString::Format(_("Version  : %s"), version));
    ShowStatus("  ");

    if (boot == kBootVersionNeedsOldTools) {
        ShowStatus(_("Please use V2.0.0 Firmware Update Tools"));
        return -1;
    }
    if (unfinished) {
        ShowStatus(_("Last update did not finish, Click 'Update' to complete it"));
        UiUpdate(true);
        return 0;
    }
    const uint32_t bundle = lb_eeprom_sys_cfg.bundle_ver;
    if (bundle == kToolBundleVersion) {
        if (bootloader_need_update_by_bundle_fw || app_need_update) {
            ShowStatus(_("Firmware is newest, Click 'Update' to update again"));
            UiUpdate(true);
            return 0;
        }
        ShowStatus(_("Firmware is newest, not allow to update again"));
        return -1;
    }
    if (bundle > kToolBundleVersion) {
        ShowStatus(_("Firmware is newest"));
        bootloader_need_update_by_bundle_fw = 1;
        app_need_update = 1;
    } else if (!bootloader_need_update_by_bundle_fw && !app_need_update) {
        // An older bundle is offered an update: the application image and
        // its record, which brings the record to this bundle. "Update FW"
        // never stands enabled for a press that would write nothing.
        app_need_update = 1;
    }
    UiUpdate(true);
    return 0;
}

// Last in the file: the table's closing macro takes no semicolon, which the
// formatter would otherwise run into the next definition.
// clang-format off
wxBEGIN_EVENT_TABLE(MainDialog, MainDialogBaseClass)
    EVT_THREAD(ID_THREAD_DONE, MainDialog::OnThreadCompletion)
wxEND_EVENT_TABLE()
