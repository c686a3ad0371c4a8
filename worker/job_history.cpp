#include "job_history.h"

namespace lumo {

namespace {

namespace h = history;

template <typename E, size_t N> const char* IdOf(const HistoryIdRow<E> (&table)[N], E value) {
    for (const HistoryIdRow<E>& row : table) {
        if (row.value == value) {
            return row.id;
        }
    }
    return "";
}

// The images' names, as the firmware manifest and the history call them.
constexpr char kBootloaderImageName[] = "blfw_AesImage";
constexpr char kApplicationImageName[] = "fw_AesImage";

// The bootloader flag is tested first because DecideSearch sets `app` along with it, and the other
// order would file a full update as Application. With placeholder firmware both flags are cleared,
// which gives Nothing.
h::Decision DecisionOf(const SearchDecision& decision) {
    if (decision.bootloader) {
        return h::Decision::Full; // the bootloader-update image is always followed
    }
    return decision.app ? h::Decision::Application : h::Decision::Nothing;
}

const char* StatusId(SearchStatus status) {
    // There is no default case, so compilers that check enum switches can point out a status added
    // later without an id here.
    switch (status) {
    case SearchStatus::Blank:
        return h::status::kBlank;
    case SearchStatus::UseOldTools:
        return h::status::kUseOldTools;
    case SearchStatus::Unfinished:
        return h::status::kUnfinished;
    case SearchStatus::NewestUpdateAgain:
        return h::status::kNewestUpdateAgain;
    case SearchStatus::NewestNothingToDo:
        return h::status::kNewestNothingToDo;
    case SearchStatus::AdapterNewer:
        return h::status::kAdapterNewer;
    case SearchStatus::PlaceholderFirmware:
        return h::status::kPlaceholderFirmware;
    }
    return "";
}

// The application and bundle are known only from a sound record.
h::Versions VersionsOf(const FirmwareVersions& versions, bool record_known) {
    h::Versions v;
    v.bootloader = h::BootloaderId(versions.boot);
    if (record_known) {
        v.application = h::ApplicationId(versions.app);
        v.bundle = h::BundleId(versions.bundle);
    }
    return v;
}

// Goes by the written flags and not by how the job ended, so an update that failed after its
// bootloader image still lists that image. The bootloader comes first, as in the order of a full
// update.
std::vector<std::string> ImagesWritten(const JobOutcome& outcome) {
    std::vector<std::string> images;
    if (outcome.bootloader_written) {
        images.push_back(kBootloaderImageName);
    }
    if (outcome.application_written) {
        images.push_back(kApplicationImageName);
    }
    return images;
}

// A search that found no adapter is "not-found", not a failure: there was
// nothing to fail on. Steps are an update's.
void SetSearchEnd(h::Entry& entry, const JobOutcome& outcome) {
    switch (outcome.outcome) {
    case Outcome::Finished:
        entry.outcome = h::Outcome::Found;
        break;
    case Outcome::Failed:
        if (outcome.reason == FailReason::NoAdapter) {
            entry.outcome = h::Outcome::NotFound;
        } else {
            entry.outcome = h::Outcome::Failed;
            entry.reason = HistoryReasonId(outcome.reason);
        }
        break;
    case Outcome::Interrupted:
        entry.outcome = h::Outcome::Interrupted;
        break;
    case Outcome::Refused:
        entry.outcome = h::Outcome::Refused;
        // A refusal has its own field: outcome.reason is for failures and is not read here.
        entry.reason = HistoryReasonId(outcome.refusal);
        break;
    }
}

// An update that never reached a step of its own failed while connecting.
std::string StepOrConnect(UpdateStep step) {
    return step == UpdateStep::None ? h::step::kConnect : HistoryStepId(step);
}

void SetUpdateEnd(h::Entry& entry, const JobOutcome& outcome) {
    switch (outcome.outcome) {
    case Outcome::Finished:
        entry.outcome = h::Outcome::Finished;
        break;
    case Outcome::Failed:
        entry.outcome = h::Outcome::Failed;
        entry.step = outcome.reason == FailReason::NothingToWrite
                         ? std::string()
                         : StepOrConnect(outcome.failed_step);
        entry.reason = HistoryReasonId(outcome.reason);
        entry.detail = HistoryDetailId(outcome.restart_failure);
        break;
    case Outcome::Interrupted:
        // Stopped before its first step (at a question, say): no step.
        entry.outcome = h::Outcome::Interrupted;
        entry.step = HistoryStepId(outcome.failed_step);
        break;
    case Outcome::Refused:
        entry.outcome = h::Outcome::Refused;
        entry.reason = HistoryReasonId(outcome.refusal);
        break;
    }
}

} // namespace

const char* HistoryStepId(UpdateStep step) {
    return IdOf(kHistoryStepIds, step);
}

const char* HistoryReasonId(FailReason reason) {
    return IdOf(kHistoryFailReasonIds, reason);
}

const char* HistoryReasonId(Refusal refusal) {
    return IdOf(kHistoryRefusalIds, refusal);
}

const char* HistoryDetailId(RestartFailure restart) {
    return IdOf(kHistoryRestartIds, restart);
}

h::Entry HistoryEntryOf(h::Entry begun, const JobOutcome& outcome) {
    h::Entry& entry = begun;
    entry.kind = outcome.job == JobKind::Search ? h::Kind::Search : h::Kind::Update;
    entry.path = outcome.adapter.path;
    entry.port = outcome.adapter.port;
    // None when the bootloader keeps no record: the defaults it would show
    // are not the adapter's.
    entry.serial = outcome.adapter.serial;
    if (outcome.adapter_read) {
        entry.before = VersionsOf(outcome.adapter.versions, outcome.adapter.versions_known);
        entry.decision = DecisionOf(outcome.decision);
        entry.status = StatusId(outcome.decision.status);
    }
    if (outcome.after) {
        entry.after = VersionsOf(*outcome.after, true);
    }
    entry.images = ImagesWritten(outcome);
    if (outcome.job == JobKind::Search) {
        SetSearchEnd(entry, outcome);
    } else {
        SetUpdateEnd(entry, outcome);
    }
    entry.milliseconds = outcome.elapsed_ms;
    return entry;
}

} // namespace lumo
