// A job's outcome as a line of the history. The window and the command line
// both record their searches and updates through this one mapping, so that
// the same run reads the same whichever program did it.
#pragma once

#include "history.h"
#include "job_reporter.h"

namespace lumo {

// `begun` is history::Begin(program, kind) taken as the job started: the
// line's time is when the run began, its program the front end's. The rest
// comes from the outcome: the adapter, the versions before and after, what
// the search decided, the images written, how the run ended and why, and
// how long it took.
history::Entry HistoryEntryOf(history::Entry begun, const JobOutcome& outcome);

// The ids the history keeps for a step, a failure's reason and a refusal;
// empty for None.
const char* HistoryStepId(UpdateStep step);
const char* HistoryReasonId(FailReason reason);
const char* HistoryReasonId(Refusal refusal);

} // namespace lumo
