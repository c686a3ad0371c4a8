// One adapter's search, the checks before anything is written, and its
// update: what `update` does once and `update --each` for each adapter.
#pragma once

#include <optional>
#include <string>

#include <wx/string.h>

#include "arguments.h"
#include "exit_status.h"
#include "search_job.h"
#include "write_gate.h"

namespace lumo::cli {

// How one adapter's run ended.
enum class RunEnd {
    Updated,
    Current,     // nothing to write
    Failed,      // the update failed
    NoAdapter,   // not found, or not opened or read
    Refused,     // nothing written; said why
    Interrupted, // a stop request
};

struct AdapterRun {
    RunEnd end = RunEnd::NoAdapter;
    JobOutcome search;
    bool adapter_read = false; // the search read the adapter
    std::optional<JobOutcome> update;
    ExitStatus status = kNoAdapter;
};

// As another run that finds an adapter locked is told.
constexpr char kProgramName[] = "lumo-update-cli";

SearchOptions OptionsOfThisBuild();

// What the command line knows beside the search, for the write gate
// (DecideWrite): `others` adapters plugged in beside the one `search`
// found, which count only where its port is not known (the restart finds
// the adapter again at its port).
WriteContext ContextOf(const Arguments& args, int others, const JobOutcome& search);

// An update that ended before its job started: refused, or stopped at the
// question; the history keeps it with what the search found.
JobOutcome NotStarted(const JobOutcome& search, Outcome end, Refusal refusal);

// The letters of the question's "[y/N]" in the user's language, and whether
// what was typed is yes (in the language's words or in English).
wxString YesLetter();
wxString NoLetter();
bool IsYes(const std::string& typed);

// The tally of a bench or a hub.
struct Tally {
    unsigned updated = 0;
    unsigned current = 0;
    unsigned failed = 0;
    unsigned refused = 0;
};
void Count(const AdapterRun& run, Tally& tally);
void ShowTally(const Tally& tally);
// How a run ended, in words: "updated", "failed: STEP: REASON"...
wxString EndText(const AdapterRun& run);
// Serial, versions before and after, and the outcome, on one line.
wxString RunLine(const AdapterRun& run);

// The adapter pHidDevice holds, closed; the enumeration list stays, as
// discovery keeps it.
void CloseAdapter();

// The search of the adapter at `path` (or, without one, the window's search
// of the one adapter plugged in), then the update unless something stands
// in its way. `others`: adapters plugged in beside it. Leaves the adapter
// open.
AdapterRun RunAdapter(const Arguments& args, const std::string* path, int others);

// The words of the versions an adapter had and has.
wxString VersionsBefore(const JobOutcome& outcome);
// "(none)" without a record.
wxString SerialOf(const JobOutcome& outcome);
// A serial's bytes as `history` shows them: printable ASCII as it is, every
// other byte (a control byte that would rewrite the screen) as \xNN.
wxString ShownSerial(const std::string& bytes);
// Where a failed update stopped and why: "Writing the application image:
// The adapter did not confirm the image it received".
wxString FailureLine(const JobOutcome& update);

} // namespace lumo::cli
