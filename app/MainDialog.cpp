#include "MainDialog.h"

#ifndef LUMO_BOX_BUTTONS_FROM_CATALOG
#error "LUMO_BOX_BUTTONS_FROM_CATALOG comes from app/CMakeLists.txt"
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/stockitem.h>
#include <wx/utils.h>

#include "firmware_gate.h"
#include "firmware_versions.h"
#include "lbMain.h"
#include "lb_protocol.h"

namespace {

// A product name: never translated.
constexpr char kModelName[] = "Norel QX7 Adapter";

// Bootloader versions: high byte major, low byte minor.
wxString BootText(uint16_t boot) {
    return wxString::Format("V%d.%d", boot >> 8, boot & 0xFF);
}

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

// A message box of this window, its buttons in the window's language. The
// labels go in as texts: given as stock ids, GTK 3 would take its own.
int ShowBox(wxWindow* parent, const wxString& text, long style) {
    wxMessageDialog box(parent, text, _("Firmware Update"), style);
    if (LUMO_BOX_BUTTONS_FROM_CATALOG) {
        if ((style & wxYES_NO) != 0) {
            box.SetYesNoLabels(wxGetStockLabel(wxID_YES), wxGetStockLabel(wxID_NO));
        } else {
            box.SetOKLabel(wxGetStockLabel(wxID_OK));
        }
    }
    return box.ShowModal();
}

// Only Yes is the user's word: a question closed with Escape or the
// window's close button answers neither Yes nor No.
bool AnsweredYes(int answer) {
    return answer == wxID_YES;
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
    lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
    // Controls are read here, on the GUI thread, and handed to the job.
    forceAppOption = m_checkBoxForceApp->GetValue();
    forceBootOption = m_checkBoxForceBootloader->GetValue();
    mayWriteFirmware = FirmwareMayBeWritten();
    StartWorker(JOB_CONNECT);
}

void MainDialog::OnBtnupdateButtonClicked(wxCommandEvent& /*event*/) {
    if (WorkerRunning() || !DowngradeConfirmed()) {
        return;
    }
    StartWorker(JOB_UPDATE);
}

// Installing older firmware than the adapter has takes the user's word; No
// leaves the window and the adapter as they are.
bool MainDialog::DowngradeConfirmed() {
    const SearchDecision& d = searchDecision;
    if (d.confirm_bundle_downgrade &&
        !AnsweredYes(AskYesNo(
            wxString::Format(_("The adapter has newer firmware (%s) than this tool carries "
                               "(%s). Install the older firmware?"),
                             BundleText(d.adapter_bundle), BundleText(kToolBundleVersion))))) {
        return false;
    }
    if (d.confirm_bootloader_downgrade &&
        !AnsweredYes(
            AskYesNo(wxString::Format(_("The adapter has a newer bootloader (%s) than the one this "
                                        "tool installs (%s). Install the older bootloader?"),
                                      BootText(d.adapter_boot), BootText(kBootVersionCurrent))))) {
        return false;
    }
    return true;
}

int MainDialog::AskYesNo(const wxString& question) {
    return ShowBox(this, question, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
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

void MainDialog::ShowWaitingForRestart(unsigned seconds) {
    // Formatted on the GUI thread, where the catalog is looked up.
    Post([this, seconds] {
        const wxString text =
            seconds < kRestartAdviceAfterSeconds
                ? wxString::Format(wxPLURAL("Waiting for the adapter to restart: %u second",
                                            "Waiting for the adapter to restart: %u seconds",
                                            seconds),
                                   seconds)
                : wxString::Format(
                      wxPLURAL("Waiting for the adapter to restart: %u second. If it was "
                               "unplugged, plug it in again, and plug in no other adapter "
                               "meanwhile",
                               "Waiting for the adapter to restart: %u seconds. If it was "
                               "unplugged, plug it in again, and plug in no other adapter "
                               "meanwhile",
                               seconds),
                      seconds);
        m_staticTextStatus->SetLabelText(text);
    });
}

// Every line of the window tells the same end: the status never keeps what
// the search said before the update.
void MainDialog::ShowUpdateSucceeded() {
    UiUpdateEepromSysCfg();
    ShowResult(_("Finished"));
    ShowStatus(wxString::Format(_("The adapter now has firmware %s"),
                                BundleText(lb_eeprom_sys_cfg.bundle_ver)));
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
        ShowBox(this, _("System Informations was corrupted, need to update again"),
                wxOK | wxICON_INFORMATION);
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

// Reads what the decision needs; false, with the status set, when the
// adapter cannot be found or read.
bool MainDialog::ReadAdapter(SearchReading& reading) {
    if (lb_hid_reconnect(&pDevices, &pHidDevice, lb::kVendorId, lb::kProductId) < 0) {
        ShowStatus(_("Unable To Connect to Device"));
        return false;
    }
    // Which of several adapters is the one to update is the user's choice,
    // not the enumeration order's.
    if (lb_count_adapters(pDevices) > 1) {
        ShowStatus(_("More Than One Device Found, Plug In Only One"));
        return false;
    }
    // An adapter that does not answer must not leave "Searching Device...."
    // standing after the search has ended.
    if (pHidDevice == nullptr || lb_get_config(pHidDevice, &lb_cfg) < 0) {
        ShowStatus(_("Unable To Connect to Device"));
        return false;
    }
    reading.boot_version = lb_cfg.bootVersion;
    if (reading.boot_version >= kBootVersionWithEepromRecord) {
        if (lb_eeprom_sys_cfg_read(pHidDevice) < 0) {
            ShowStatus(_("Unable To Connect to Device"));
            return false;
        }
        if (lb_eeprom_sys_cfg_check() != 0) {
            // The serial is what tells adapters apart: never lose it to the
            // defaults while it can still be read.
            const LB_EEPROM_SYS_CFG damaged = lb_eeprom_sys_cfg;
            lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
            lb_eeprom_sys_cfg_keep_serial(damaged);
            // Whole and true once the update adds its own fields, without
            // reinstalling a bootloader whose checksum is known.
            lb_eeprom_sys_cfg.boot_chksum =
                KnownBootChecksum(reading.boot_version, lb_eeprom_sys_cfg.boot_chksum);
            lb_eeprom_sys_cfg.crc = lb_eeprom_sys_cfg_crc(lb_eeprom_sys_cfg);
            TellRecordDamaged();
            reading.record_damaged = true;
        }
    }
    reading.record = lb_eeprom_sys_cfg;
    return true;
}

wxString MainDialog::SearchStatusText(const SearchDecision& decision) {
    switch (decision.status) {
    case SearchStatus::Blank:
        return "  ";
    case SearchStatus::UseOldTools:
        return _("Please use V2.0.0 Firmware Update Tools");
    case SearchStatus::Unfinished:
        return _("Last update did not finish, Click 'Update' to complete it");
    case SearchStatus::NewestUpdateAgain:
        return _("Firmware is newest, Click 'Update' to update again");
    case SearchStatus::NewestNothingToDo:
        return _("Firmware is newest, not allow to update again");
    case SearchStatus::AdapterNewer:
        return wxString::Format(_("Adapter has newer firmware %s; Update installs %s"),
                                BundleText(decision.adapter_bundle),
                                BundleText(kToolBundleVersion));
    case SearchStatus::PlaceholderFirmware:
        return _("This build carries placeholder firmware and cannot update a real adapter");
    }
    return "  ";
}

int MainDialog::SearchDevice() {
    bootloader_need_update_by_bundle_fw = 0;
    app_need_update = 0;
    searchDecision = SearchDecision{};
    ShowModel(_("Model    :"));
    ShowVersion(_("Version  :"));
    ShowSerial(_("Serail ID:"));
    ShowStatus(_("Searching Device...."));
    UiUpdate(false);
    ShowResult("");
    ShowProgress(0);

    SearchReading reading;
    reading.force_app = forceAppOption;
    reading.force_boot = forceBootOption;
    reading.may_write = mayWriteFirmware;
    if (!ReadAdapter(reading)) {
        return -1;
    }
    const SearchDecision decision = DecideSearch(reading);
    bootloader_need_update_by_bundle_fw = decision.bootloader ? 1 : 0;
    app_need_update = decision.app ? 1 : 0;
    searchDecision = decision;

    // A bootloader that keeps no record shows the first bundle it knew.
    const bool record_read = reading.boot_version >= kBootVersionWithEepromRecord;
    const wxString version = record_read ? BundleText(lb_eeprom_sys_cfg.bundle_ver) : " V0.1.0 ";
    const wxString serial =
        record_read ? SerialText(lb_eeprom_sys_cfg) : wxString(LB_EEPROM_DEFAULT_SERIAL);
    ShowModel(wxString::Format(_("Model    : %s"), kModelName));
    ShowSerial(wxString::Format(_("Serail ID: %s"), serial));
    ShowVersion(wxString::Format(_("Version  : %s"), version));
    ShowStatus(SearchStatusText(decision));
    if (!decision.offer_update) {
        return -1;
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
