// The program's exit statuses, one meaning each; scripts are written
// against these numbers.
#pragma once

#include "job_reporter.h"

namespace lumo::cli {

enum ExitStatus : int {
    kSuccess = 0,       // done, or nothing to do
    kUpdateFailed = 1,  // an update started and did not finish
    kUsageError = 2,    // the command line was wrong
    kNoAdapter = 3,     // no adapter, or it cannot be opened or read
    kRefused = 4,       // nothing was written, and the tool said why
    kInterrupted = 130, // Ctrl-C or SIGTERM ended a job
};

// The status a job's outcome ends the program with.
ExitStatus StatusOf(const JobOutcome& outcome);

} // namespace lumo::cli
