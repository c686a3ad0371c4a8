// `history`: the runs the history keeps, oldest first; lines it could not
// read are named, never taken for true ones.
#include <wx/translation.h>

#include "commands.h"
#include "history.h"
#include "history_view.h"
#include "job_texts.h"
#include "output.h"

namespace lumo::cli {

namespace {

namespace h = lumo::history;

wxString KindText(h::Kind kind) {
    return kind == h::Kind::Search ? _("search") : _("update");
}

wxString OutcomeText(h::Outcome outcome) {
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

// Time, program, what and which adapter, versions, the outcome and where
// and why, and how long: one line per run.
wxString RunLine(const Summary& run) {
    wxString end = OutcomeText(run.outcome);
    if (!run.step.empty()) {
        end += ": " + lumo::texts::HistoryStepText(run.step);
    }
    if (!run.reason.empty()) {
        end += ": " + lumo::texts::HistoryReasonText(run.reason);
    }
    return wxString::Format("%s  %s  %s  %s  %s -> %s  %s  %s s", Value(run.time),
                            h::Id(run.program), KindText(run.kind), Value(run.serial),
                            Value(run.before), Value(run.after), end, Value(run.seconds));
}

} // namespace

ExitStatus RunHistory(const Arguments& args) {
    const std::string path = h::DefaultPath();
    const h::ReadResult read = h::Read(path);
    if (args.json) {
        Out(wxString::FromUTF8(ToJson(read)));
        return kSuccess;
    }
    if (read.entries.empty() && read.skipped.empty()) {
        Out(wxString::Format(_("No run is kept yet in %s"), wxString::FromUTF8(path)));
        return kSuccess;
    }
    for (const h::Entry& entry : read.entries) {
        Out(RunLine(Summarize(entry)));
    }
    for (const h::Skipped& skipped : read.skipped) {
        Err(wxString::Format(_("Not read: %s line %u: %s"), wxString::FromUTF8(skipped.file),
                             static_cast<unsigned>(skipped.line), SkippedText(skipped.why)));
    }
    return kSuccess;
}

} // namespace lumo::cli
