#include "exit_status.h"

namespace lumo::cli {

ExitStatus StatusOf(const JobOutcome& outcome) {
    switch (outcome.outcome) {
    case Outcome::Finished:
        return kSuccess;
    case Outcome::Refused:
        return kRefused;
    case Outcome::Interrupted:
        return kInterrupted;
    case Outcome::Failed:
        // An update that could not even reach its adapter wrote nothing: as
        // for a search, the adapter is missing.
        return outcome.reason == FailReason::NoAdapter ||
                       outcome.reason == FailReason::AdapterUnreadable ||
                       outcome.job == JobKind::Search
                   ? kNoAdapter
                   : kUpdateFailed;
    }
    return kUpdateFailed;
}

} // namespace lumo::cli
