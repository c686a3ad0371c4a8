// A job's outcome as a line of the history. The window and the command line
// both record their searches and updates through this one mapping, so that
// the same run reads the same whichever program did it.
#pragma once

#include <cstddef>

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
// empty for None. One table per enum, every value in it (the words for each
// id are tested against these tables).
template <typename E> struct HistoryIdRow {
    E value;
    const char* id;
};
inline constexpr HistoryIdRow<UpdateStep> kHistoryStepIds[] = {
    {UpdateStep::None, ""},
    {UpdateStep::BootloaderImage, history::step::kBootloaderImage},
    {UpdateStep::MarkedRecord, history::step::kPreRebootRecord},
    {UpdateStep::Restart, history::step::kRestart},
    {UpdateStep::RestartedRecord, history::step::kPostRebootRecord},
    {UpdateStep::ApplicationImage, history::step::kApplicationImage},
    {UpdateStep::ApplicationRecord, history::step::kApplicationRecord},
};
inline constexpr HistoryIdRow<FailReason> kHistoryFailReasonIds[] = {
    {FailReason::None, ""},
    {FailReason::NoAdapter, history::reason::kNoAdapter},
    {FailReason::AdapterUnreadable, history::reason::kAdapterUnreadable},
    {FailReason::NothingToWrite, history::reason::kNothingToWrite},
    {FailReason::ImageNotConfirmed, history::reason::kImageNotAccepted},
    {FailReason::RecordNotWritten, history::reason::kRecordNotWritten},
    {FailReason::AdapterNotBack, history::reason::kAdapterDidNotReturn},
};
inline constexpr HistoryIdRow<Refusal> kHistoryRefusalIds[] = {
    {Refusal::None, ""},
    {Refusal::SeveralAdapters, history::reason::kSeveralAdapters},
    {Refusal::SharedSerial, history::reason::kSerialShared},
    {Refusal::RestartNeedsOneAdapter, history::reason::kRestartNeedsOneAdapter},
    {Refusal::Downgrade, history::reason::kOlderFirmware},
    {Refusal::PlaceholderFirmware, history::reason::kPlaceholderFirmware},
    {Refusal::OldToolsNeeded, history::reason::kOldToolsNeeded},
    {Refusal::NotConfirmed, history::reason::kNotConfirmed},
    {Refusal::Declined, history::reason::kNotConfirmed},
    {Refusal::AdapterInUse, history::reason::kAdapterInUse},
};
// Each table in its enum's order, so that a row out of place fails the build.
template <typename E, std::size_t N> constexpr bool InEnumOrder(const HistoryIdRow<E> (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(table[i].value) != i) {
            return false;
        }
    }
    return true;
}
inline constexpr HistoryIdRow<RestartFailure> kHistoryRestartIds[] = {
    {RestartFailure::None, ""},
    {RestartFailure::StillAnswering, history::restart::kStillAnswering},
    {RestartFailure::SeveralAdapters, history::restart::kSeveralAdapters},
    {RestartFailure::SerialDiffers, history::restart::kSerialDiffers},
    {RestartFailure::ReadsTimedOut, history::restart::kReadsTimedOut},
    {RestartFailure::NotFound, history::restart::kNotFound},
    {RestartFailure::NotRestarted, history::restart::kNotRestarted},
    {RestartFailure::OtherBootloader, history::restart::kOtherBootloader},
};
static_assert(InEnumOrder(kHistoryStepIds));
static_assert(InEnumOrder(kHistoryFailReasonIds));
static_assert(InEnumOrder(kHistoryRefusalIds));
static_assert(InEnumOrder(kHistoryRestartIds));

const char* HistoryStepId(UpdateStep step);
const char* HistoryReasonId(FailReason reason);
const char* HistoryReasonId(Refusal refusal);
const char* HistoryDetailId(RestartFailure restart);

} // namespace lumo
