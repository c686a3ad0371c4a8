#include "terminal_reporter.h"

#include <wx/translation.h>

#include "console.h"
#include "job_texts.h"
#include "output.h"

namespace lumo::cli {

namespace {

constexpr int kBarCells = 24;

// East Asian wide characters take two cells of a terminal.
int CellsOf(wxUniChar c) {
    const auto v = static_cast<unsigned long>(c.GetValue());
    return (v >= 0x1100 && v <= 0x115F) || (v >= 0x2E80 && v <= 0xA4CF) ||
                   (v >= 0xAC00 && v <= 0xD7A3) || (v >= 0xF900 && v <= 0xFAFF) ||
                   (v >= 0xFE30 && v <= 0xFE4F) || (v >= 0xFF00 && v <= 0xFF60) ||
                   (v >= 0xFFE0 && v <= 0xFFE6)
               ? 2
               : 1;
}

} // namespace

int Percent(const JobProgress& progress) {
    if (progress.total <= 0) {
        return 0;
    }
    const int done = progress.done < 0 ? 0 : progress.done;
    return done >= progress.total ? 100 : done * 100 / progress.total;
}

wxString FitToColumns(const wxString& text, int columns) {
    if (columns <= 0) {
        return text;
    }
    wxString out;
    int used = 0;
    for (wxUniChar c : text) {
        used += CellsOf(c);
        if (used > columns) {
            break;
        }
        out += c;
    }
    return out;
}

TerminalReporter::TerminalReporter(bool bar, bool quiet) : bar(bar), quiet(quiet) {}

wxString TerminalReporter::StepLine() const {
    const wxString what =
        waiting ? lumo::texts::RestartWaitText(waited) : lumo::texts::StepText(last.step);
    if (!bar) {
        return wxString::Format("%3d %%  %s", Percent(last), what);
    }
    const int filled = kBarCells * Percent(last) / 100;
    return wxString::Format("[%s%s] %3d %%  %s", wxString('#', filled),
                            wxString('-', kBarCells - filled), Percent(last), what);
}

void TerminalReporter::Show() {
    if (quiet) {
        return;
    }
    if (!bar) {
        Out(StepLine());
        return;
    }
    // One line redrawn in place, never wider than the terminal: a wrapped
    // line could not be redrawn.
    const int columns = TerminalColumns();
    OutPart("\r" + FitToColumns(StepLine(), columns > 1 ? columns - 1 : 0) + "\x1b[K");
    bar_drawn = true;
}

void TerminalReporter::EndBar() {
    if (bar_drawn) {
        OutPart("\n");
        bar_drawn = false;
    }
}

void TerminalReporter::Progress(const JobProgress& progress) {
    const bool changed =
        progress.done != last.done || progress.step != last.step || progress.total != last.total;
    // Plain lines: one as each step begins, and one when all are done.
    const bool step_begins = progress.step != last.step && progress.step != UpdateStep::None;
    const bool completed =
        progress.total > 0 && progress.done == progress.total && last.done != progress.done;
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
