// The window's worker thread: one job per button press, run with a reporter
// that carries what the job says to the window; then it adds the run's line
// to the history, and queues its completion; the window joins it then, or
// when it closes. The history is written here, never on
// the GUI thread: a slow disk or another program's lock never holds the
// window up, and an update stopped by the window's closing still leaves its
// line before the window is gone.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <string>

#include "history.h"
#include "job_view.h"
#include "search_job.h"
#include "window_reporter.h"

// Id of the completion event every job queues as its last action.
constexpr int ID_THREAD_DONE = 6000;

enum { JOB_CONNECT = 3, JOB_UPDATE = 4 };

// Everything a worker needs, taken from the window on the GUI thread when
// the worker is made: the worker never reads the window's state.
struct WorkerOrder {
    int threadJob = JOB_CONNECT; // JOB_CONNECT or JOB_UPDATE
    // The search's options as the window had them at the press.
    lumo::SearchOptions searchOptions;
    // The last search's outcome, which the update job carries on.
    lumo::JobOutcome lastSearch;
    std::string historyPath;
    // Where the calls and the completion event are queued, and what the
    // calls show on: both the window.
    wxEvtHandler* window = nullptr;
    JobView* view = nullptr;
};

class MyThread : public wxThread {
  public:
    explicit MyThread(const WorkerOrder& order);

    virtual int Entry_Connect();
    virtual int Entry_Update();

  protected:
    ExitCode Entry() override;

  private:
    void QueueCompletion();
    // Appends the run's line and tells the window whether it was kept.
    void Record(const lumo::history::Entry& begun, const lumo::JobOutcome& outcome);

    const WorkerOrder order;
    WindowReporter reporter;
};
