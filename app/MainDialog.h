// The main window: starts one worker per button press, shows what the jobs
// ask for, and stops and awaits a running worker when it closes.
//
// The window operations that jobs call (UiUpdate*, SearchDevice's labels,
// the Show* setters) may be called from the worker: each one carries its
// change to the GUI thread in a queued call, in order, without waiting.
#pragma once

#include <wx/thread.h>

#include "MainDialogBaseClass.h"
#include "MyThread.h"
#include "search_decision.h"

enum ui_show_type_t { UI_SHOW_FAIL = 1, UI_SHOW_SUCCESS = 2 };

class MainDialog : public MainDialogBaseClass {
  public:
    explicit MainDialog(wxWindow* parent);
    ~MainDialog() override;

    wxCriticalSection threadLock; // guards pThread and nothing else
    MyThread* pThread;            // the running worker, or null; not owned
    int threadJob;                // JOB_CONNECT or JOB_UPDATE, set by StartWorker

    void OnBtnsearchButtonClicked(wxCommandEvent& event) override;
    void OnBtnupdateButtonClicked(wxCommandEvent& event) override;
    virtual int SearchDevice();
    virtual void UiUpdateConnect(ui_show_type_t show);
    virtual void UiUpdateWrite(ui_show_type_t show);
    void UiUpdate(bool enable_update);
    void UiUpdateEepromSysCfg();
    void OnThreadCompletion(wxThreadEvent& event);

    // Label, gauge and button changes a job asks for.
    void ShowModel(const wxString& text);
    void ShowVersion(const wxString& text);
    void ShowSerial(const wxString& text);
    void ShowStatus(const wxString& text);
    void ShowResult(const wxString& text);
    void ShowProgressRange(int range);
    void ShowProgress(int value);
    // New version and serial, "Finished", and a status that says the same.
    void ShowUpdateSucceeded();
    // "Update Failed" in the result label, and in the status label what the
    // user can do about it.
    void ShowUpdateFailed(const wxString& status);
    // The status while the update waits for the adapter to restart: the
    // seconds so far, and from kRestartAdviceAfterSeconds on what to do if
    // it was unplugged. Safe to call from the worker.
    void ShowWaitingForRestart(unsigned seconds);
    static constexpr unsigned kRestartAdviceAfterSeconds = 60;

    // English source text; shown through wxGetTranslation.
    static constexpr const char* kUpdateAgainAdvice =
        wxTRANSLATE("Keep the adapter plugged in, press Search and update again");

    // Shows the damaged-record message box on the GUI thread and waits until
    // the user closes it, or until a stop is requested.
    void TellRecordDamaged();

  protected:
    // Asks a Yes/No question, No by default, on the GUI thread, and returns
    // how the box was closed: wxID_YES, wxID_NO, or another id (Escape, the
    // window's close button). Tests answer it without a modal box.
    virtual int AskYesNo(const wxString& question);

  private:
    bool ReadAdapter(SearchReading& reading);
    static wxString SearchStatusText(const SearchDecision& decision);
    bool DowngradeConfirmed();

    template <typename Change> void Post(Change change);
    bool WorkerRunning();
    void StartWorker(int job);

    // The force options, and whether this build may write the adapter, as
    // they were when the last search started.
    bool forceAppOption = false;
    bool forceBootOption = false;
    bool mayWriteFirmware = false;
    // The last search's decision: written by the search's worker, read by
    // the GUI thread once that worker has gone.
    SearchDecision searchDecision;

    wxDECLARE_EVENT_TABLE();
};
