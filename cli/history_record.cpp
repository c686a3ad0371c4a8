/*
 * Turns the start and end of a run into one history line, appended to the file at
 * history::DefaultPath(). The entry from BeginRun comes back with the outcome to Record or Kept,
 * or goes to RecordRefusal when no outcome exists. Record and RecordRefusal report a failed append
 * themselves; Kept only returns it.
 */
#include "history_record.h"

#include <wx/translation.h>

#include "job_history.h"
#include "output.h"

namespace lumo::cli {

namespace {

// A plain bool with no lock: Kept runs on job threads and so leaves it alone.
bool notKeptSaid = false; // once per run of the program

void Keep(const history::Entry& run) {
    if (!history::Append(history::DefaultPath(), run)) {
        SayNotKept();
    }
}

} // namespace

history::Entry BeginRun(history::Kind kind) {
    return history::Begin(history::Program::CommandLine, kind);
}

void Record(const history::Entry& begun, const JobOutcome& outcome) {
    Keep(HistoryEntryOf(begun, outcome));
}

bool Kept(const history::Entry& begun, const JobOutcome& outcome) {
    return history::Append(history::DefaultPath(), HistoryEntryOf(begun, outcome));
}

void SayNotKept() {
    if (!notKeptSaid) {
        notKeptSaid = true;
        Err(_("The history of searches and updates could not be saved."));
    }
}

void RecordRefusal(history::Entry begun, const char* reason, const std::string& serial_asked,
                   const std::string& port_asked) {
    begun.kind = history::Kind::Update;
    begun.outcome = history::Outcome::Refused;
    begun.reason = reason;
    // No adapter, or none alone, carries it: the line keeps what was asked.
    begun.serial = serial_asked;
    begun.port = port_asked;
    Keep(begun);
}

} // namespace lumo::cli
