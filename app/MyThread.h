// The window's worker thread: one job per button press, run with a reporter
// that carries what the job says to the window; then it adds the run's line
// to the history, and queues its completion; the window joins it then, or
// when it closes. The history is written here, never on
// the GUI thread: a slow disk or another program's lock never holds the
// window up, and an update stopped by the window's closing still leaves its
// line before the window is gone.
#pragma once

#include <wx/thread.h>

#include <string>

#include "history.h"
#include "search_job.h"
#include "window_reporter.h"

class MainDialog;

// Id of the completion event every job queues as its last action.
constexpr int ID_THREAD_DONE = 6000;

enum { JOB_CONNECT = 3, JOB_UPDATE = 4 };

class MyThread : public wxThread {
  public:
    // Takes what the job needs from the window: built on the GUI thread.
    explicit MyThread(MainDialog* dialog);

    virtual int Entry_Connect();
    virtual int Entry_Update();

    MainDialog* pDialog;

  protected:
    ExitCode Entry() override;

  private:
    void QueueCompletion();
    // Appends the run's line and tells the window whether it was kept.
    void Record(const lumo::history::Entry& begun, const lumo::JobOutcome& outcome);

    WindowReporter reporter;
    // The search's options as the window had them at the press, and the
    // last search's outcome, which the update job carries on.
    lumo::SearchOptions searchOptions;
    lumo::JobOutcome lastSearch;
    std::string historyPath;
};
