// What a job tells the front end that runs it: ids and values, never text.
// The window turns them into labels on its GUI thread, the command line
// into lines on its terminal, both through the same catalog (texts/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "adapter_lock.h"
#include "search_status.h"

namespace lumo {

enum class JobKind { Search, Update };

// The steps of an update, in the order a full update takes them.
enum class UpdateStep {
    None,
    BootloaderImage,  // the bootloader-update image streamed and checked
    MarkedRecord,     // the record with the pre-reboot mark
    Restart,          // the reboot request and the wait for the adapter
    RestartedRecord,  // the record after the restart
    ApplicationImage, // the application image streamed and checked
    ApplicationRecord // the record with the new application
};

struct JobProgress {
    int done = 0;  // steps done
    int total = 0; // steps of this update
    UpdateStep step = UpdateStep::None;
};

// Things a job says while it runs; the values a text needs come with them.
enum class MessageId {
    Searching,       // a search has started: nothing is known yet
    RestartWaitOver, // the adapter is back, or the wait for it has ended
};

struct JobMessage {
    MessageId id;
};

enum class Outcome {
    Finished,    // the search read the adapter, or the update completed
    Failed,      // see JobOutcome::reason and failed_step
    Interrupted, // a stop request ended the job
    Refused,     // nothing was written; see JobOutcome::refusal
};

enum class FailReason {
    None,
    NoAdapter,         // nothing listed, or the adapter could not be opened
    AdapterUnreadable, // opened, but its configuration or record not read
    NothingToWrite,    // an update started with no image to write
    ImageNotConfirmed, // an image transfer or its checksum failed
    RecordNotWritten,  // a record did not read back as written
    AdapterNotBack,    // the restart could not be confirmed; RestartFailure says why
};

// Why the restart could not be confirmed, as the device library saw it
// (lb_restart_result_t): what support reads, never a guess from the step.
enum class RestartFailure {
    None,
    StillAnswering,  // the old connection kept answering: the request was ignored
    SeveralAdapters, // more than one adapter could be the one restarted
    SerialDiffers,   // the adapter found in its place carries another record serial
    ReadsTimedOut,   // found again, but the reads that confirm it ran out of time
    NotFound,        // never found again
    NotRestarted,    // found again, but its old connection answers again: no restart
    OtherBootloader, // found again, without the bootloader the restart installs
};

enum class Refusal {
    None,
    SeveralAdapters,        // more than one adapter plugged in
    SharedSerial,           // more than one adapter carries the serial asked for
    RestartNeedsOneAdapter, // the update restarts the adapter; others are plugged in
    Downgrade,              // older firmware, and no word that it may go in
    PlaceholderFirmware,    // this build may not write this adapter
    OldToolsNeeded,         // the adapter's bootloader needs the old tools
    NotConfirmed,           // no terminal to ask on, and no word to go ahead
    Declined,               // the user answered No
    AdapterInUse,           // another run holds the adapter's lock (JobOutcome::held_by)
};

// The adapter's firmware as its configuration and record tell it.
struct FirmwareVersions {
    uint16_t boot = 0;   // high byte major, low byte minor
    uint16_t app = 0;    // high byte major, low byte minor
    uint32_t bundle = 0; // bits 23..16 major, 15..8 minor, 7..0 patch
};

// What an adapter's record says.
enum class RecordState {
    None,       // the bootloader keeps no record
    Sound,      // read, and its check holds
    Damaged,    // its check failed: only its serial is still the adapter's
    Unfinished, // sound, and an update did not finish
};

// An adapter's facts, worked out once by the search (FactsOf), so that the
// front ends and the history read them instead of the device's record.
struct AdapterFacts {
    std::string path;       // the USB path it was opened by
    std::string usb_serial; // the USB serial-number string, may be empty
    std::string port;       // the USB port it is plugged into; empty: not known
    // The record's serial as its bytes: up to the first NUL, at most 16,
    // any value; empty without a record.
    std::string serial;
    RecordState record = RecordState::None;
    // The application and bundle below are the adapter's own, read from a
    // sound or unfinished record.
    bool versions_known = false;
    // The bootloader as reported; the application and bundle of the record
    // the search holds (a damaged one's are the defaults the update writes),
    // or without a record the first bundle there was (kBundleWithoutRecord).
    FirmwareVersions versions;
};

struct JobOutcome {
    JobKind job = JobKind::Search;
    Outcome outcome = Outcome::Failed;
    FailReason reason = FailReason::None;
    RestartFailure restart_failure = RestartFailure::None; // with FailReason::AdapterNotBack
    UpdateStep failed_step = UpdateStep::None;
    Refusal refusal = Refusal::None;
    // Before an update: what the search found.
    AdapterFacts adapter;
    SearchDecision decision;
    // The search read the adapter's configuration: its facts and the
    // decision are what it found, not defaults.
    bool adapter_read = false;
    bool bootloader_written = false; // the bootloader-update image went in and was confirmed
    bool application_written = false;
    std::optional<FirmwareVersions> after; // once the update has finished
    uint64_t elapsed_ms = 0;
    LockHolder held_by; // who holds the adapter, with Refusal::AdapterInUse
};

// One reporter per job run. Its calls come from the thread that runs the
// job, in order; the result is the last of them.
class JobReporter {
  public:
    virtual ~JobReporter() = default;
    virtual void Progress(const JobProgress& progress) = 0;
    virtual void Say(const JobMessage& message) = 0;
    // Whole seconds since the reboot request, from the first on, each time
    // the count grows; every restart counted from its own request.
    virtual void RestartWait(unsigned seconds) = 0;
    // The adapter's record was damaged and the search goes on with the
    // defaults. A front end may wait here until the user has seen it, but
    // never past a stop request (lb_stop_requested).
    virtual void RecordDamaged() = 0;
    virtual void Result(const JobOutcome& outcome) = 0;
};

} // namespace lumo
