// A job's outcome as a history line: each kind of end of a search and of an
// update, as a table, read back from a real file as written.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapter_facts.h"
#include "job_history.h"

namespace {

namespace h = lumo::history;
using lumo::FailReason;
using lumo::JobKind;
using lumo::JobOutcome;
using lumo::Outcome;
using lumo::Refusal;
using lumo::UpdateStep;

// What a search read of an adapter on bootloader 2.1 with a record of 2.3.
SearchReading Read(bool damaged) {
    // Versions are packed a byte per part, the highest first: 0x0203 is shown as 2.3 and 0x20300
    // as 2.3.0. The bootloader's version alone is shown as hex, 0x0201.
    SearchReading reading;
    reading.boot_version = 0x0201;
    reading.record.app_ver = 0x0203;
    reading.record.bundle_ver = 0x20300;
    // The twelve characters and the four zeros written out make the 16 bytes copied. The entries
    // below expect the twelve characters alone, so the padding must be gone by the time the serial
    // is text.
    std::memcpy(reading.record.serial, "LB2412345678\0\0\0\0", 16);
    reading.record_damaged = damaged;
    return reading;
}

// An adapter with a sound record (or as `record_kept` and `damaged` say),
// whose search decided a full update of a last update that did not finish.
JobOutcome Searched(bool record_kept = true, bool damaged = false) {
    JobOutcome o;
    o.job = JobKind::Search;
    o.outcome = Outcome::Finished;
    // This assignment replaces all the facts of the adapter, so the path and the USB serial must
    // be set after it.
    o.adapter = lumo::FactsOf(Read(damaged), record_kept);
    o.adapter.path = "/dev/hidraw3";
    // Unlike the record's serial on purpose: search_no_record expects an empty serial, so this one
    // must not step in for it.
    o.adapter.usb_serial = "BATCH7";
    o.adapter_read = true;
    // Both flags together make the decision Full; `app` alone makes it Application, as
    // search_application_only has it.
    o.decision.app = true;
    o.decision.bootloader = true;
    o.decision.status = SearchStatus::Unfinished;
    o.elapsed_ms = 812;
    return o;
}

// An update starts from what its search read and decided, so the versions before, the decision and
// its status carry over. Expected() relies on this, and on 41250 ms in place of the search's 812.
JobOutcome Update(Outcome end) {
    JobOutcome o = Searched();
    o.job = JobKind::Update;
    o.outcome = end;
    o.elapsed_ms = 41250;
    return o;
}

// Whether the bootloader was written is told apart from the step, since the step that failed does
// not say which images are on the adapter; the entry's `images` follows this flag.
JobOutcome FailedAt(UpdateStep step, FailReason reason, bool bootloader_written) {
    JobOutcome o = Update(Outcome::Failed);
    o.failed_step = step;
    o.reason = reason;
    o.bootloader_written = bootloader_written;
    return o;
}

// Built from an empty outcome, not from Searched(): no reading, no decision and no versions.
// NothingRead() is the entry it must give.
JobOutcome SearchEnded(Outcome end, FailReason reason, Refusal refusal = Refusal::None) {
    JobOutcome o;
    o.job = JobKind::Search;
    o.outcome = end;
    o.reason = reason;
    o.refusal = refusal;
    // Only a search that met no adapter lacks a path; one that was refused, interrupted or could
    // not read still names where it was.
    o.adapter.path = reason == FailReason::NoAdapter ? "" : "/dev/hidraw3";
    o.elapsed_ms = 15;
    return o;
}

// The text forms of the numbers in Read(), in the order bootloader, application, bundle. A change
// to one side needs the same change to the other.
const h::Versions kBefore{"0x0201", "2.3", "2.3.0"};
const h::Versions kAfter{"0x0202", "2.4", "2.4.0"};

// The entry for a run that read the adapter of Searched(). Cases change only the members in which
// they differ, so a new default here reaches nearly the whole table.
h::Entry Expected(h::Kind kind, h::Outcome end) {
    h::Entry e = h::Begin(h::Program::CommandLine, kind);
    // Begin() takes the time from the clock, so it is set to the same fixed text as in the test
    // that compares the entries. The tool's version and the platform stay as Begin() gave them.
    e.time = "2026-12-16T23:59:01Z";
    e.path = "/dev/hidraw3";
    e.serial = "LB2412345678";
    e.before = kBefore;
    e.decision = h::Decision::Full;
    e.status = h::status::kUnfinished;
    e.outcome = end;
    e.milliseconds = kind == h::Kind::Search ? 812 : 41250;
    return e;
}

// Takes back whatever Expected() owes to a reading. `before` is reset, not filled with empty
// texts: no reading at all differs from search_no_record, where the bootloader's version is still
// known.
h::Entry NothingRead(h::Outcome end, const char* reason, const char* path) {
    h::Entry e = Expected(h::Kind::Search, end);
    e.path = path;
    e.serial.clear();
    e.before.reset();
    e.decision = h::Decision::Nothing;
    e.status.clear();
    e.reason = reason;
    e.milliseconds = 15;
    return e;
}

struct Case {
    const char* name;
    JobOutcome outcome;
    h::Entry expected;
};

// The order here is the order of the lines in the history file, as the test appends the cases one
// after another and compares the whole list.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    // A finished search is written as `found`, where a finished update is written as `finished`.
    cases.push_back({"search_found", Searched(), Expected(h::Kind::Search, h::Outcome::Found)});
    {
        // A bootloader that keeps no record: its version only, no serial.
        JobOutcome o = Searched(false);
        h::Entry e = Expected(h::Kind::Search, h::Outcome::Found);
        e.serial.clear();
        e.before = h::Versions{"0x0201", "", ""};
        cases.push_back({"search_no_record", o, e});
    }
    {
        // A damaged record: the serial kept, its versions not known.
        JobOutcome o = Searched(true, true);
        h::Entry e = Expected(h::Kind::Search, h::Outcome::Found);
        e.before = h::Versions{"0x0201", "", ""};
        cases.push_back({"search_damaged_record", o, e});
    }
    {
        JobOutcome o = Searched();
        // Cleared first, since Searched() has set `bootloader` too and the decision would
        // otherwise stay Full.
        o.decision = SearchDecision{};
        o.decision.app = true;
        o.decision.status = SearchStatus::NewestUpdateAgain;
        h::Entry e = Expected(h::Kind::Search, h::Outcome::Found);
        e.decision = h::Decision::Application;
        e.status = h::status::kNewestUpdateAgain;
        cases.push_back({"search_application_only", o, e});
    }
    // A search that failed for want of an adapter becomes the outcome `not-found` with no reason.
    // The same FailReason in an update stays `failed` and keeps its reason, see update_no_adapter.
    cases.push_back({"search_not_found", SearchEnded(Outcome::Failed, FailReason::NoAdapter),
                     NothingRead(h::Outcome::NotFound, "", "")});
    cases.push_back(
        {"search_unreadable", SearchEnded(Outcome::Failed, FailReason::AdapterUnreadable),
         NothingRead(h::Outcome::Failed, h::reason::kAdapterUnreadable, "/dev/hidraw3")});
    // The reason comes from the Refusal here, the FailReason being None.
    cases.push_back(
        {"search_several",
         SearchEnded(Outcome::Refused, FailReason::None, Refusal::SeveralAdapters),
         NothingRead(h::Outcome::Refused, h::reason::kSeveralAdapters, "/dev/hidraw3")});
    cases.push_back({"search_interrupted", SearchEnded(Outcome::Interrupted, FailReason::None),
                     NothingRead(h::Outcome::Interrupted, "", "/dev/hidraw3")});
    {
        JobOutcome o = Update(Outcome::Finished);
        o.bootloader_written = true;
        o.application_written = true;
        // The numbers behind kAfter: 0x0202, then 0x0204 as 2.4 and 0x20400 as 2.4.0.
        o.after = lumo::FirmwareVersions{0x0202, 0x0204, 0x20400};
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Finished);
        e.after = kAfter;
        e.images = {"blfw_AesImage", "fw_AesImage"};
        cases.push_back({"update_finished", o, e});
    }
    {
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Failed);
        e.images = {"blfw_AesImage"};
        e.step = h::step::kRestart;
        e.reason = h::reason::kAdapterDidNotReturn;
        cases.push_back({"update_failed_restart",
                         FailedAt(UpdateStep::Restart, FailReason::AdapterNotBack, true), e});
    }
    {
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Failed);
        e.images = {"blfw_AesImage"};
        e.step = h::step::kRestart;
        e.reason = h::reason::kAdapterDidNotReturn;
        e.detail = h::restart::kSerialDiffers;
        // As the case before, with what was seen after the restart added: it changes `detail`
        // alone, while step and reason stay as they were.
        JobOutcome o = FailedAt(UpdateStep::Restart, FailReason::AdapterNotBack, true);
        o.restart_failure = lumo::RestartFailure::SerialDiffers;
        cases.push_back({"update_failed_restart_serial_differs", o, e});
    }
    {
        // No images: the bootloader's image was the step that failed, so nothing counts as
        // written.
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Failed);
        e.step = h::step::kBootloaderImage;
        e.reason = h::reason::kImageNotAccepted;
        cases.push_back(
            {"update_failed_image",
             FailedAt(UpdateStep::BootloaderImage, FailReason::ImageNotConfirmed, false), e});
    }
    {
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Failed);
        e.images = {"blfw_AesImage"};
        e.step = h::step::kPostRebootRecord;
        e.reason = h::reason::kRecordNotWritten;
        cases.push_back({"update_failed_record",
                         FailedAt(UpdateStep::RestartedRecord, FailReason::RecordNotWritten, true),
                         e});
    }
    {
        // The adapter gone before the first step: it failed connecting.
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Failed);
        // UpdateStep::None has an empty id of its own; `connect` comes from None together with
        // NoAdapter. The next case has the same step with another reason, and its step stays
        // empty.
        e.step = h::step::kConnect;
        e.reason = h::reason::kNoAdapter;
        cases.push_back(
            {"update_no_adapter", FailedAt(UpdateStep::None, FailReason::NoAdapter, false), e});
    }
    {
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Failed);
        e.reason = h::reason::kNothingToWrite;
        cases.push_back({"update_nothing_to_write",
                         FailedAt(UpdateStep::None, FailReason::NothingToWrite, false), e});
    }
    {
        JobOutcome o = Update(Outcome::Interrupted);
        // For an interrupted run `failed_step` is the step it was stopped in; the entry names that
        // step but gives no reason.
        o.failed_step = UpdateStep::ApplicationImage;
        o.bootloader_written = true;
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Interrupted);
        e.images = {"blfw_AesImage"};
        e.step = h::step::kApplicationImage;
        cases.push_back({"update_interrupted", o, e});
    }
    {
        // Stopped before its first step, at the question before writing.
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Interrupted);
        cases.push_back({"update_interrupted_before_writing", Update(Outcome::Interrupted), e});
    }
    {
        JobOutcome o = Update(Outcome::Refused);
        o.refusal = Refusal::Downgrade;
        h::Entry e = Expected(h::Kind::Update, h::Outcome::Refused);
        e.reason = h::reason::kOlderFirmware;
        cases.push_back({"update_refused_downgrade", o, e});
    }
    return cases;
}

class TempHistory {
  public:
    TempHistory() {
        // mkdtemp writes the folder's final name over the six X in place, so it needs a string of
        // its own to change.
        std::string name = (std::filesystem::temp_directory_path() / "lumo-job-history-XXXXXX");
        folder = mkdtemp(name.data()) != nullptr ? name : "";
    }
    ~TempHistory() {
        // With an error code remove_all does not throw for a file system error, which would end
        // the program if it left a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string path() const { return folder + "/history.jsonl"; }

  private:
    std::string folder;
};

TEST(JobHistory, EachEndOfASearchAndAnUpdateIsItsLineAndReadsBack) {
    TempHistory history;
    const std::vector<Case> cases = Cases();
    std::vector<h::Entry> written;
    for (const Case& c : cases) {
        // Begun with the opposite kind on purpose: the entry must take its kind from the outcome's
        // job, and a kind merely copied from `begun` fails each case.
        h::Entry begun =
            h::Begin(h::Program::CommandLine,
                     c.outcome.job == JobKind::Search ? h::Kind::Update : h::Kind::Search);
        begun.time = "2026-12-16T23:59:01Z";
        const h::Entry entry = lumo::HistoryEntryOf(begun, c.outcome);
        EXPECT_EQ(entry, c.expected) << c.name << "\n  got      " << h::ToJsonLine(entry)
                                     << "\n  expected " << h::ToJsonLine(c.expected);
        // A wrong entry lets the remaining cases run, but a failed append ends the test, since the
        // comparison after the loop needs every line in the file.
        ASSERT_TRUE(h::Append(history.path(), entry)) << c.name;
        // Keeps the entry as made, not as expected, so that the reading below is judged apart from
        // the mapping.
        written.push_back(entry);
    }
    const h::ReadResult read = h::Read(history.path());
    EXPECT_TRUE(read.skipped.empty());
    EXPECT_EQ(read.entries, written);
}

TEST(JobHistory, TheRunKeepsItsStartTimeProgramAndPlatform) {
    h::Entry begun = h::Begin(h::Program::Window, h::Kind::Search);
    // A time and a version unlike those Begin() gives, so an entry that took them afresh at the
    // end of the run would show.
    begun.time = "2001-02-03T04:05:06Z";
    begun.tool_version = "9.9.9";
    const h::Entry entry = lumo::HistoryEntryOf(begun, Update(Outcome::Finished));
    EXPECT_EQ(entry.time, "2001-02-03T04:05:06Z");
    EXPECT_EQ(entry.tool_version, "9.9.9");
    EXPECT_EQ(entry.program, h::Program::Window);
    EXPECT_EQ(entry.platform, h::ThisPlatform());
    EXPECT_EQ(entry.kind, h::Kind::Update);
}

// Every step, reason and refusal has an id of the history's own; none is
// left empty, and no two steps or reasons share one.
TEST(JobHistory, EveryStepReasonAndRefusalHasItsId) {
    const std::vector<std::pair<UpdateStep, std::string>> steps = {
        {UpdateStep::BootloaderImage, h::step::kBootloaderImage},
        {UpdateStep::MarkedRecord, h::step::kPreRebootRecord},
        {UpdateStep::Restart, h::step::kRestart},
        {UpdateStep::RestartedRecord, h::step::kPostRebootRecord},
        {UpdateStep::ApplicationImage, h::step::kApplicationImage},
        {UpdateStep::ApplicationRecord, h::step::kApplicationRecord},
    };
    for (const auto& [step, id] : steps) {
        EXPECT_EQ(lumo::HistoryStepId(step), id);
    }
    EXPECT_STREQ(lumo::HistoryStepId(UpdateStep::None), "");
    const std::vector<std::pair<FailReason, std::string>> reasons = {
        {FailReason::NoAdapter, h::reason::kNoAdapter},
        {FailReason::AdapterUnreadable, h::reason::kAdapterUnreadable},
        {FailReason::NothingToWrite, h::reason::kNothingToWrite},
        {FailReason::ImageNotConfirmed, h::reason::kImageNotAccepted},
        {FailReason::RecordNotWritten, h::reason::kRecordNotWritten},
        {FailReason::AdapterNotBack, h::reason::kAdapterDidNotReturn},
    };
    for (const auto& [reason, id] : reasons) {
        EXPECT_EQ(lumo::HistoryReasonId(reason), id);
    }
    EXPECT_STREQ(lumo::HistoryReasonId(FailReason::None), "");
    // Refusals share the `reason` member with failures, through an overload of the same function.
    // NotConfirmed and Declined have one id between them, so the id does not lead back to a single
    // Refusal.
    const std::vector<std::pair<Refusal, std::string>> refusals = {
        {Refusal::SeveralAdapters, h::reason::kSeveralAdapters},
        {Refusal::RestartNeedsOneAdapter, h::reason::kRestartNeedsOneAdapter},
        {Refusal::SharedSerial, h::reason::kSerialShared},
        {Refusal::Downgrade, h::reason::kOlderFirmware},
        {Refusal::PlaceholderFirmware, h::reason::kPlaceholderFirmware},
        {Refusal::OldToolsNeeded, h::reason::kOldToolsNeeded},
        {Refusal::NotConfirmed, h::reason::kNotConfirmed},
        {Refusal::Declined, h::reason::kNotConfirmed},
    };
    for (const auto& [refusal, id] : refusals) {
        EXPECT_EQ(lumo::HistoryReasonId(refusal), id);
    }
    EXPECT_STREQ(lumo::HistoryReasonId(Refusal::None), "");
}

} // namespace
