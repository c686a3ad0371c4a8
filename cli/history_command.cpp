// `history`: the runs the history keeps, oldest first; lines it could not
// read are named, never taken for true ones.
#include <algorithm>
#include <array>
#include <vector>

#include <wx/translation.h>

#include "commands.h"
#include "history.h"
#include "history_view.h"
#include "job_texts.h"
#include "output.h"
#include "text_layout.h"

namespace lumo::cli {

namespace {

namespace h = lumo::history;

wxString KindText(h::Kind kind) {
    return kind == h::Kind::Search ? _("search") : _("update");
}

wxString OutcomeText(h::Outcome outcome) {
    // TRANSLATORS: how a run ended, in one column of `history`; the same
    // words end the bench's lines ("refused", "interrupted"): one gender
    // and number for all of them.
    switch (outcome) {
    case h::Outcome::Finished:
        return _("finished");
    case h::Outcome::Failed:
        return _("failed");
    case h::Outcome::Interrupted:
        return _("interrupted");
    case h::Outcome::Refused:
        return _("refused");
    case h::Outcome::Found:
        return _("found");
    case h::Outcome::NotFound:
        return _("not found");
    }
    return h::Id(outcome);
}

// Why a line was not read; an id this tool does not know, as it is.
wxString SkippedText(const std::string& why) {
    if (why == "torn") {
        return _("cut off while it was written");
    }
    if (why == "no-check" || why == "check-mismatch") {
        return _("its check does not match");
    }
    if (why == "not-an-entry") {
        return _("not a run this tool knows");
    }
    if (why == "empty") {
        return _("empty");
    }
    if (why == "unreadable") {
        return _("the file cannot be read");
    }
    return wxString::FromUTF8(why);
}

wxString Value(const std::string& text) {
    return text.empty() ? wxString("-") : wxString::FromUTF8(text);
}

// The outcome, and where and why.
wxString EndText(const Summary& run) {
    wxString end = run.newer_outcome.empty() ? OutcomeText(run.outcome)
                                             : wxString::FromUTF8(run.newer_outcome);
    if (!run.step.empty()) {
        end = lumo::texts::JoinedText(end, lumo::texts::HistoryStepText(run.step));
    }
    if (!run.reason.empty()) {
        end = lumo::texts::JoinedText(end, lumo::texts::HistoryWhyText(run.reason, run.detail));
    }
    return end;
}

// Time, program, what and which adapter, versions, the outcome and where
// and why, and how long: one line per run, each column as wide as its
// widest value in the terminal's cells, whatever the language's words.
std::vector<wxString> RunLines(const std::vector<Summary>& runs) {
    enum Column { Time, Program, Kind, Serial, Before, After, Columns };
    std::vector<std::array<wxString, Columns>> rows;
    std::array<int, Columns> widths{};
    // Both kinds' words take the same width, though one kind is listed.
    widths[Kind] = std::max(CellsOf(KindText(h::Kind::Search)), CellsOf(KindText(h::Kind::Update)));
    for (const Summary& run : runs) {
        rows.push_back(
            {Value(run.time), wxString::FromUTF8(run.program),
             run.newer_kind.empty() ? KindText(run.kind) : wxString::FromUTF8(run.newer_kind),
             Value(run.serial), Value(run.before), Value(run.after)});
        for (int c = 0; c < Columns; ++c) {
            widths[c] = std::max(widths[c], CellsOf(rows.back()[c]));
        }
    }
    std::vector<wxString> lines;
    for (size_t i = 0; i < runs.size(); ++i) {
        wxString line;
        for (int c = 0; c < Columns; ++c) {
            line += PadToCells(rows[i][c], widths[c]) + (c == Before ? " -> " : "  ");
        }
        // TRANSLATORS: how long a run took: "4.4 s".
        line += EndText(runs[i]) + "  " +
                wxString::Format(_("%s s"), lumo::texts::SecondsText(runs[i].milliseconds));
        lines.push_back(line);
    }
    return lines;
}

wxString SkippedLine(const h::Skipped& skipped) {
    const wxString file = wxString::FromUTF8(skipped.file);
    // A file that cannot be read at all has no line to name.
    if (skipped.line == 0) {
        return wxString::Format(_("Not read: %s: %s"), file, SkippedText(skipped.why));
    }
    return wxString::Format(_("Not read: %s line %u: %s"), file,
                            static_cast<unsigned>(skipped.line), SkippedText(skipped.why));
}

} // namespace

ExitStatus RunHistory(const Arguments& args) {
    const std::string path = h::DefaultPath();
    const h::ReadResult read = h::Read(path);
    if (args.json) {
        OutRaw(ToJson(read));
        return kSuccess;
    }
    if (read.entries.empty() && read.skipped.empty()) {
        Out(wxString::Format(_("No run is kept yet in %s"), wxString::FromUTF8(path)));
        return kSuccess;
    }
    std::vector<Summary> runs;
    for (const h::Entry& entry : read.entries) {
        runs.push_back(Summarize(entry));
    }
    // A line longer than the terminal goes on, indented, below.
    constexpr int kContinuedIndent = 4;
    for (const wxString& line : RunLines(runs)) {
        OutWrapped(line, kContinuedIndent);
    }
    for (const h::Skipped& skipped : read.skipped) {
        Err(SkippedLine(skipped));
    }
    return kSuccess;
}

} // namespace lumo::cli
