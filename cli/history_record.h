// The command line's history: one line per search and per update it runs,
// as the window writes them. A history that cannot be written never stops
// or fails a run; the first line not kept is said once on standard error.
#pragma once

#include "history.h"
#include "job_reporter.h"

namespace lumo::cli {

// history::Begin for this program, taken as a job starts.
history::Entry BeginRun(history::Kind kind);
// Appends the run's line to the user's history.
void Record(const history::Entry& begun, const JobOutcome& outcome);
// The same line appended from a job's own thread; false when it was not
// kept, which the main thread says with NotKeptSaid.
bool Kept(const history::Entry& begun, const JobOutcome& outcome);
void SayNotKept();
// An update refused before any adapter was searched for it (a serial no
// adapter or several carry): `reason` is a history::reason id; the line's
// serial is the one asked for, or its port (a port no adapter or several
// are listed at).
void RecordRefusal(history::Entry begun, const char* reason, const std::string& serial_asked,
                   const std::string& port_asked = "");

} // namespace lumo::cli
