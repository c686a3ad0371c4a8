// What a job says, on the terminal: a progress bar with the step and its
// percentage redrawn in place when the output is a terminal, plain lines
// otherwise; the restart's count of seconds as the window shows it; the
// damaged-record notice as a line. Turned into text here, on the thread
// that runs the job, which is the program's only one.
#pragma once

#include <vector>

#include <wx/string.h>

#include "job_reporter.h"

namespace lumo::cli {

class TerminalReporter : public JobReporter {
  public:
    // `bar`: redraw one line in place. `quiet`: say nothing (a listing shows
    // the record's state in its own words).
    TerminalReporter(bool bar, bool quiet);

    void Progress(const JobProgress& progress) override;
    void Say(const JobMessage& message) override;
    void RestartWait(unsigned seconds) override;
    void RecordDamaged() override;
    void Result(const JobOutcome& outcome) override;

  private:
    void Show();
    void EndBar();
    wxString StepWords() const;

    bool bar;
    bool quiet;
    size_t bar_lines = 0; // lines of the bar drawn and not yet ended
    JobProgress last{};
    bool waiting = false;
    unsigned waited = 0;
};

// The percentage of the steps done, 0 to 100.
int Percent(const JobProgress& progress);

// The bar, the percentage and `what` in lines no wider than `columns`
// cells: the words wrap beside the percentage, never cut; without room
// beside it the bar goes. 0: one line.
std::vector<wxString> BarLines(const JobProgress& progress, const wxString& what, int columns);

} // namespace lumo::cli
