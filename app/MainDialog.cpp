#include "MainDialog.h"

#ifndef LUMO_BOX_BUTTONS_FROM_CATALOG
#error "LUMO_BOX_BUTTONS_FROM_CATALOG comes from app/CMakeLists.txt"
#endif

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/stockitem.h>
#include <wx/utils.h>

#include "firmware_gate.h"
#include "firmware_versions.h"
#include "job_texts.h"
#include "lbMain.h"
#include "support_report.h"
#include "window_recording.h"
#include "write_gate.h"

using lumo::texts::BundleLabel;
using lumo::texts::kModelName;
using lumo::texts::SerialText;

namespace {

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

// The window's own forms: a bootloader that keeps no record shows the first
// bundle there was set apart by a blank on each side, and the record's
// default serial.
wxString VersionShown(const lumo::AdapterFacts& adapter) {
    const wxString bundle = BundleLabel(adapter.versions.bundle);
    return adapter.record == lumo::RecordState::None ? " " + bundle + " " : bundle;
}

wxString SerialShown(const lumo::AdapterFacts& adapter) {
    return adapter.record == lumo::RecordState::None ? wxString(LB_EEPROM_DEFAULT_SERIAL)
                                                     : SerialText(adapter.serial);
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
      pThread(nullptr), threadJob(0), historyPath(lumo::history::DefaultPath()) {
    m_checkBoxForceApp->Hide();
    m_checkBoxForceBootloader->Hide();
    m_checkBoxUsbTest->Hide();
    SetTitle(wxString::Format(_("%s Firmware Update Tools %s"), kModelName,
                              BundleLabel(kToolBundleVersion)));
    recording = lumo::StartWindowRecording();
    // A library that cannot start shows later as "Unable To Connect to Device".
    lb_hid_init();
    lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
}

MainDialog::~MainDialog() {
    if (pThread != nullptr) {
        wxMessageOutputDebug().Printf("MYFRAME: deleting thread");
        thread_stop = true;
    }
    // The worker gives up at its next check point; it never waits for this
    // thread once thread_stop is set, so the join ends.
    JoinWorker();
    lb_close(&pHidDevice);
    lumo::StopWindowRecording(recording);
}

bool MainDialog::WorkerRunning() const {
    return pThread != nullptr;
}

// Joined, not merely deleted: a thread that deleted itself could still be
// inside wxWidgets' own thread teardown when the process exits and its
// libraries' globals are destroyed (a crash at exit, seen with the window
// closed during the restart wait).
void MainDialog::JoinWorker() {
    if (pThread == nullptr) {
        return;
    }
    // Blocking: the worker never waits for the GUI thread once stopped or
    // done, and yielding here would run events inside a destructor.
    pThread->Wait(wxTHREAD_WAIT_BLOCK);
    delete pThread;
    pThread = nullptr;
}

// One worker at a time: a press while one runs is ignored, and changes
// nothing the running worker owns.
void MainDialog::OnBtnsearchButtonClicked(wxCommandEvent& /*event*/) {
    if (WorkerRunning()) {
        return;
    }
    lb_eeprom_sys_cfg_init(pHidDevice, kToolBundleVersion, kCurrentAppVersion);
    // Controls are read here, on the GUI thread, and handed to the job.
    searchOptions.force_app = m_checkBoxForceApp->GetValue();
    searchOptions.force_boot = m_checkBoxForceBootloader->GetValue();
    searchOptions.may_write = FirmwareMayBeWritten();
    StartWorker(JOB_CONNECT);
}

void MainDialog::OnBtnupdateButtonClicked(wxCommandEvent& /*event*/) {
    if (WorkerRunning() || !DowngradeConfirmed()) {
        return;
    }
    StartWorker(JOB_UPDATE);
}

// The write gate's questions, asked in its order; anything but Yes to one
// leaves the window and the adapter as they are. The press is the user's go
// ahead. The window refuses by its button, which a search that refuses or
// offers nothing leaves disabled: a press that still comes goes to the job,
// which holds to the same write rules and writes nothing.
bool MainDialog::DowngradeConfirmed() {
    const SearchDecision& d = lastSearch.decision;
    lumo::WriteContext window;
    window.asks_about_older = true;
    window.go_ahead = true;
    const lumo::WriteVerdict verdict = lumo::DecideWrite(d, window);
    if (verdict.gate != lumo::WriteGate::Ask) {
        return true;
    }
    if (verdict.questions.bundle_downgrade &&
        !AnsweredYes(AskYesNo(lumo::texts::BundleDowngradeQuestion(d.adapter_bundle)))) {
        return false;
    }
    if (verdict.questions.bootloader_downgrade &&
        !AnsweredYes(AskYesNo(lumo::texts::BootDowngradeQuestion(d.adapter_boot)))) {
        return false;
    }
    return true;
}

int MainDialog::AskYesNo(const wxString& question) {
    return ShowBox(this, question, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
}

void MainDialog::StartWorker(int job) {
    // The report belongs to the failed update; a new run leaves it behind.
    ShowCopyReport(false);
    threadJob = job;
    thread_stop = false;
    pThread = new MyThread(OrderFor(job));
    if (pThread->Run() != wxTHREAD_NO_ERROR) {
        wxLogError("%s", _("Can't create the thread!"));
        delete pThread;
        pThread = nullptr;
    }
}

WorkerOrder MainDialog::OrderFor(int job) {
    WorkerOrder order;
    order.threadJob = job;
    order.searchOptions = searchOptions;
    order.lastSearch = lastSearch;
    order.historyPath = historyPath;
    order.window = this;
    order.view = this;
    return order;
}

// The completion event is the worker's last act: the join is a moment.
void MainDialog::OnThreadCompletion(wxThreadEvent& /*event*/) {
    JoinWorker();
    wxMessageOutputDebug().Printf("MYFRAME: MyThread exited!\n");
}

// ---- What the jobs say (GUI thread) -------------------------------------------

void MainDialog::ShowJobProgress(const lumo::JobProgress& progress) {
    if (m_gaugeProgress->GetRange() != progress.total) {
        m_gaugeProgress->SetRange(progress.total);
    }
    m_gaugeProgress->SetValue(progress.done);
}

void MainDialog::ShowJobMessage(const lumo::JobMessage& message) {
    switch (message.id) {
    case lumo::MessageId::Searching:
        ShowSearching();
        break;
    case lumo::MessageId::RestartWaitOver:
        // The wait is over either way: its count must not stand as if it went on.
        m_staticTextStatus->SetLabelText("  ");
        break;
    }
}

void MainDialog::ShowWaitingForRestart(unsigned seconds) {
    m_staticTextStatus->SetLabelText(lumo::texts::RestartWaitText(seconds));
}

void MainDialog::ShowJobResult(const lumo::JobOutcome& outcome) {
    if (outcome.job == lumo::JobKind::Search) {
        ShowSearchResult(outcome);
    } else {
        ShowUpdateResult(outcome);
    }
}

void MainDialog::ShowRecordDamagedBox() {
    ShowBox(this, lumo::texts::RecordDamagedText(), wxOK | wxICON_INFORMATION);
}

void MainDialog::ShowRunRecorded(const lumo::history::Entry& run, bool kept,
                                 const std::vector<std::string>& lastLines) {
    if (!kept) {
        ShowHistoryNotKept();
    }
    if (run.kind == lumo::history::Kind::Update && run.outcome == lumo::history::Outcome::Failed) {
        failedRun = run;
        failedRunHistory = lastLines;
        ShowCopyReport(true);
    }
}

// Said once: the note stays, and what it says stays true.
void MainDialog::ShowHistoryNotKept() {
    if (historyNoteShown) {
        return;
    }
    historyNoteShown = true;
    m_staticTextNote->Show();
    m_staticTextNote->SetLabelText(_("The history of searches and updates could not be saved."));
}

void MainDialog::ShowCopyReport(bool show) {
    if (m_btnCopyReport->IsShown() != show) {
        m_btnCopyReport->Show(show);
        FitToTexts();
    }
}

wxString MainDialog::SupportReportText() const {
    return lumo::SupportReport(failedRun, failedRunHistory, recording);
}

void MainDialog::OnBtncopyreportButtonClicked(wxCommandEvent& /*event*/) {
    wxClipboardLocker clipboard;
    const bool copied =
        !!clipboard && wxTheClipboard->SetData(new wxTextDataObject(SupportReportText()));
    if (!copied) {
        ShowBox(this, _("The report could not be copied to the clipboard."), wxOK | wxICON_ERROR);
        return;
    }
    // Kept after the tool has ended, where a clipboard manager runs.
    wxTheClipboard->Flush();
}

void MainDialog::ShowSearching() {
    lastSearch = lumo::JobOutcome{};
    m_staticTextModel->SetLabelText(_("Model    :"));
    m_staticTextVersion->SetLabelText(_("Version  :"));
    m_staticTextSerial->SetLabelText(_("Serail ID:"));
    m_staticTextStatus->SetLabelText(_("Searching Device...."));
    UiUpdate(false);
    m_staticTextResult->SetLabelText("");
    m_gaugeProgress->SetValue(0);
}

void MainDialog::ShowSearchResult(const lumo::JobOutcome& search) {
    lastSearch = search;
    if (search.outcome == lumo::Outcome::Finished) {
        const wxString version = VersionShown(search.adapter);
        const wxString serial = SerialShown(search.adapter);
        m_staticTextModel->SetLabelText(wxString::Format(_("Model    : %s"), kModelName));
        m_staticTextSerial->SetLabelText(wxString::Format(_("Serail ID: %s"), serial));
        m_staticTextVersion->SetLabelText(wxString::Format(_("Version  : %s"), version));
    }
    m_staticTextStatus->SetLabelText(lumo::texts::SearchStatusText(search));
    m_staticTextResult->SetLabelText("");
    const bool offered = search.outcome == lumo::Outcome::Finished && search.decision.offer_update;
    UiUpdateConnect(offered ? UI_SHOW_SUCCESS : UI_SHOW_FAIL);
}

namespace {

// What the status says after a failed update: where nothing was reached,
// that; where the restart was not confirmed, what was seen (running the
// update again does not help an adapter that ignores the request); else
// what to do.
wxString FailureAdvice(const lumo::JobOutcome& update) {
    if (update.reason == lumo::FailReason::NoAdapter) {
        return lumo::texts::UnableToConnectText();
    }
    if (update.reason == lumo::FailReason::AdapterNotBack) {
        return lumo::texts::RestartFailureText(update.restart_failure);
    }
    return wxGetTranslation(MainDialog::kUpdateAgainAdvice);
}

} // namespace

// Every line of the window tells the same end: the status never keeps what
// the search said before the update. A stop request comes from the window
// closing: nobody is left to read it.
void MainDialog::ShowUpdateResult(const lumo::JobOutcome& update) {
    if (update.outcome == lumo::Outcome::Finished) {
        UiUpdateEepromSysCfg(update);
        m_staticTextResult->SetLabelText(lumo::texts::FinishedText());
        m_staticTextStatus->SetLabelText(lumo::texts::UpdatedText(update.after->bundle));
        UiUpdateWrite(UI_SHOW_SUCCESS);
        return;
    }
    if (update.outcome != lumo::Outcome::Interrupted) {
        m_staticTextResult->SetLabelText(lumo::texts::UpdateFailedText());
        m_staticTextStatus->SetLabelText(FailureAdvice(update));
    }
    UiUpdateWrite(UI_SHOW_FAIL);
}

void MainDialog::UiUpdate(bool enable_update) {
    m_btnUpdate->Enable(enable_update);
}

void MainDialog::UiUpdateConnect(ui_show_type_t show) {
    UiUpdate(show == UI_SHOW_SUCCESS);
}

void MainDialog::UiUpdateWrite(ui_show_type_t /*show*/) {
    UiUpdate(false);
}

void MainDialog::UiUpdateEepromSysCfg(const lumo::JobOutcome& update) {
    const uint32_t bundle = update.after ? update.after->bundle : kToolBundleVersion;
    m_staticTextVersion->SetLabelText(wxString::Format(_("Version  : %s"), BundleLabel(bundle)));
    m_staticTextSerial->SetLabelText(
        wxString::Format(_("Serial ID: %s"), SerialShown(update.adapter)));
}

// Last in the file: the table's closing macro takes no semicolon, which the
// formatter would otherwise run into the next definition.
// clang-format off
wxBEGIN_EVENT_TABLE(MainDialog, MainDialogBaseClass)
    EVT_THREAD(ID_THREAD_DONE, MainDialog::OnThreadCompletion)
wxEND_EVENT_TABLE()
