// The window's worker thread: one job per button press, run with a reporter
// that carries what the job says to the window; then it deletes itself.
#pragma once

#include <wx/thread.h>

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
    ~MyThread() override;

    virtual int Entry_Connect();
    virtual int Entry_Update();

    MainDialog* pDialog;

  protected:
    ExitCode Entry() override;

  private:
    void QueueCompletion();

    WindowReporter reporter;
    // The search's options as the window had them at the press, and the
    // last search's outcome, which the update job carries on.
    lumo::SearchOptions searchOptions;
    lumo::JobOutcome lastSearch;
};
