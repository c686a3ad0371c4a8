// What a job says, carried to the window: each call becomes a queued call
// on the GUI thread, in order, and the worker never waits for one, except
// for the damaged-record box, and for that never past a stop request.
#pragma once

#include <string>
#include <vector>

#include <wx/event.h>

#include "history.h"
#include "job_reporter.h"
#include "job_view.h"

class WindowReporter : public lumo::JobReporter {
  public:
    // `queue` runs the calls on the GUI thread (the window's event handler);
    // `view` is what they show on.
    WindowReporter(wxEvtHandler& queue, JobView& view) : queue(queue), view(view) {}

    void Progress(const lumo::JobProgress& progress) override;
    void Say(const lumo::JobMessage& message) override;
    void RestartWait(unsigned seconds) override;
    void RecordDamaged() override;
    void Result(const lumo::JobOutcome& outcome) override;
    // The run's history line, whether it was kept, and after a failed
    // update the history's last lines.
    void Recorded(const lumo::history::Entry& run, bool kept,
                  const std::vector<std::string>& lastLines);

  private:
    wxEvtHandler& queue;
    JobView& view;
};
