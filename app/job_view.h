// What the window shows of a job, as the worker's reporter sees it: the
// reporter queues these calls to the GUI thread and never includes the
// window itself, so the window, its worker and the reporter form no circle.
#pragma once

#include <string>
#include <vector>

#include "history.h"
#include "job_reporter.h"

class JobView {
  public:
    virtual void ShowJobProgress(const lumo::JobProgress& progress) = 0;
    virtual void ShowJobMessage(const lumo::JobMessage& message) = 0;
    // The status while the update waits for the adapter to restart.
    virtual void ShowWaitingForRestart(unsigned seconds) = 0;
    virtual void ShowJobResult(const lumo::JobOutcome& outcome) = 0;
    virtual void ShowRecordDamagedBox() = 0;
    // The run's history line has been written, or could not be; after a
    // failed update, the history's last lines come with it.
    virtual void ShowRunRecorded(const lumo::history::Entry& run, bool kept,
                                 const std::vector<std::string>& lastLines) = 0;

  protected:
    ~JobView() = default;
};
