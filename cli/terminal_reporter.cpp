#include "terminal_reporter.h"

#include <wx/translation.h>

#include "console.h"
#include "job_texts.h"
#include "output.h"
#include "text_layout.h"

namespace lumo::cli {

namespace {

constexpr int kBarCells = 24;
// Fewer cells than this left for the text beside the bar: the bar goes, the
// percentage stays.
constexpr int kFewestCellsBesideTheBar = 30;

wxString Bar(int percent) {
    const int filled = kBarCells * percent / 100;
    return wxString::Format("[%s%s] ", wxString('#', filled), wxString('-', kBarCells - filled));
}

} // namespace

int Percent(const JobProgress& progress) {
    if (progress.total <= 0) {
        return 0;
    }
    const int done = progress.done < 0 ? 0 : progress.done;
    // Rounds down: 2 of 3 gives 66, and 100 appears only once done reaches total.
    return done >= progress.total ? 100 : done * 100 / progress.total;
}

std::vector<wxString> BarLines(const JobProgress& progress, const wxString& what, int columns) {
    const wxString percent = wxString::Format("%3d %%  ", Percent(progress));
    wxString head = Bar(Percent(progress)) + percent;
    if (columns > 0 && columns - CellsOf(head) < kFewestCellsBesideTheBar) {
        head = percent;
    }
    const int indent = CellsOf(head);
    const std::vector<wxString> text = WrapToCells(what, columns > 0 ? columns - indent : 0);
    std::vector<wxString> lines;
    for (size_t i = 0; i < text.size(); ++i) {
        lines.push_back((i == 0 ? head : wxString(' ', static_cast<size_t>(indent))) + text[i]);
    }
    return lines;
}

TerminalReporter::TerminalReporter(bool bar, bool quiet) : bar(bar), quiet(quiet) {}

wxString TerminalReporter::StepWords() const {
    return waiting ? lumo::texts::RestartWaitText(waited) : lumo::texts::StepText(last.step);
}

void TerminalReporter::Show() {
    if (quiet) {
        return;
    }
    if (!bar) {
        Out(wxString::Format("%3d %%  %s", Percent(last), StepWords()));
        return;
    }
    // Redrawn in place: back to the first of the lines drawn before, which
    // the terminal never wrapped by itself (each is narrower than it), and
    // what is left of them cleared to the end of the screen.
    const int columns = TerminalColumns();
    wxString drawn;
    if (bar_lines > 1) {
        drawn += wxString::Format("\x1b[%uA", static_cast<unsigned>(bar_lines - 1));
    }
    drawn += "\r";
    const std::vector<wxString> lines = BarLines(last, StepWords(), columns > 1 ? columns - 1 : 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        drawn += (i == 0 ? "" : "\n") + lines[i];
    }
    OutPart(drawn + "\x1b[J");
    bar_lines = lines.size();
}

void TerminalReporter::EndBar() {
    if (bar_lines > 0) {
        OutPart("\n");
        bar_lines = 0;
    }
}

void TerminalReporter::Progress(const JobProgress& progress) {
    const bool changed =
        progress.done != last.done || progress.step != last.step || progress.total != last.total;
    // Plain lines: one as each step begins, and one when all are done.
    const bool step_begins = progress.step != last.step && progress.step != UpdateStep::None;
    const bool completed =
        progress.total > 0 && progress.done == progress.total && last.done != progress.done;
    // Stored after the comparisons, which need the previous report, and before Show, which renders
    // from last.
    last = progress;
    if (bar ? changed : step_begins || completed) {
        Show();
    }
}

void TerminalReporter::Say(const JobMessage& message) {
    switch (message.id) {
    case MessageId::Searching:
        break;
    case MessageId::RestartWaitOver:
        waiting = false;
        break;
    }
}

void TerminalReporter::RestartWait(unsigned seconds) {
    waiting = true;
    waited = seconds;
    Show();
}

void TerminalReporter::RecordDamaged() {
    if (!quiet) {
        EndBar();
        Out(lumo::texts::RecordDamagedText());
    }
}

void TerminalReporter::Result(const JobOutcome& /*outcome*/) {
    EndBar();
}

} // namespace lumo::cli
