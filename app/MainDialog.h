// The main window: starts one worker per button press, shows what the jobs
// say, and stops and awaits a running worker when it closes.
//
// The jobs never call the window: the worker's reporter (WindowReporter)
// queues the Show* calls below to the GUI thread, in order, and only there
// are ids and values turned into text.
#pragma once

#include <string>
#include <vector>

#include "MainDialogBaseClass.h"
#include "MyThread.h"
#include "history.h"
#include "job_reporter.h"
#include "job_view.h"
#include "search_job.h"
#include "support_report.h"

enum ui_show_type_t { UI_SHOW_FAIL = 1, UI_SHOW_SUCCESS = 2 };

class MainDialog : public MainDialogBaseClass, public JobView {
  public:
    explicit MainDialog(wxWindow* parent);
    ~MainDialog() override;

    // The worker, from its start until its completion event has been handled
    // (or the window closes) and it has been joined; only the GUI thread
    // touches it.
    MyThread* pThread;
    int threadJob; // JOB_CONNECT or JOB_UPDATE, set by StartWorker

    void OnBtnsearchButtonClicked(wxCommandEvent& event) override;
    void OnBtnupdateButtonClicked(wxCommandEvent& event) override;
    // Puts the failed update's support report on the clipboard.
    void OnBtncopyreportButtonClicked(wxCommandEvent& event) override;
    virtual void UiUpdateConnect(ui_show_type_t show);
    virtual void UiUpdateWrite(ui_show_type_t show);
    void UiUpdate(bool enable_update);
    // Version and serial after a finished update.
    void UiUpdateEepromSysCfg(const lumo::JobOutcome& update);
    void OnThreadCompletion(wxThreadEvent& event);

    // What the jobs say, on the GUI thread.
    void ShowJobProgress(const lumo::JobProgress& progress) override;
    void ShowJobMessage(const lumo::JobMessage& message) override;
    void ShowWaitingForRestart(unsigned seconds) override;
    void ShowJobResult(const lumo::JobOutcome& outcome) override;
    void ShowRecordDamagedBox() override;
    // The first line not kept shows the note, which then stays; a failed
    // update offers its support report.
    void ShowRunRecorded(const lumo::history::Entry& run, bool kept,
                         const std::vector<std::string>& lastLines) override;
    // The report "Copy Report" copies: the last failed update's, in the
    // window's language.
    wxString SupportReportText() const;

    // What a worker for `job` started from this window takes with it, read
    // on the GUI thread: the options the last search was asked with, the
    // last search's outcome, where the history lives, and this window.
    WorkerOrder OrderFor(int job);
    // Where the workers write the history, fixed when the window opens.
    const std::string& HistoryPath() const { return historyPath; }

    // English source text; shown through wxGetTranslation.
    static constexpr const char* kUpdateAgainAdvice =
        wxTRANSLATE("Keep the adapter plugged in, press Search and update again");

  protected:
    // Asks a Yes/No question, No by default, on the GUI thread, and returns
    // how the box was closed: wxID_YES, wxID_NO, or another id (Escape, the
    // window's close button). Tests answer it without a modal box.
    virtual int AskYesNo(const wxString& question);

  private:
    void ShowSearching();
    void ShowSearchResult(const lumo::JobOutcome& search);
    void ShowUpdateResult(const lumo::JobOutcome& update);
    bool DowngradeConfirmed();

    bool WorkerRunning() const;
    void StartWorker(int job);
    // Waits for the worker's thread to end, then deletes it.
    void JoinWorker();
    void ShowCopyReport(bool show);
    void ShowHistoryNotKept();

    // The force options, and whether this build may write the adapter, as
    // they were when the last search started.
    lumo::SearchOptions searchOptions;
    // The last search's outcome, as its result arrived here.
    lumo::JobOutcome lastSearch;

    std::string historyPath;
    bool historyNoteShown = false;
    // The last failed update as the history holds it, and the history's
    // last lines when it ended: what its support report says.
    lumo::history::Entry failedRun;
    std::vector<std::string> failedRunHistory;
    // The recording of this run's exchanges with the adapter, if asked for.
    lumo::RecordingNote recording;

    wxDECLARE_EVENT_TABLE();
};
