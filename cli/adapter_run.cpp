/*
 * Takes one adapter from search to finished update and puts the result into words. RunAdapter
 * searches, lets DecideWrite judge the find, has MayWrite ask or refuse, then runs the update job
 * and fills an AdapterRun that the text and tally functions read. Each BeginRun here is matched by
 * one Record on whichever path the run takes, so the history also keeps refusals and
 * interruptions. The lock passes from the search job to the update job before the update starts.
 * The gate and text helpers don't depend on RunAdapter and also serve the runs over several
 * adapters.
 */
#include "adapter_run.h"

#include <wx/translation.h>

#include "console.h"
#include "firmware_gate.h"
#include "history_record.h"
#include "history_view.h"
#include "job_history.h"
#include "job_texts.h"
#include "lbMain.h"
#include "output.h"
#include "terminal_reporter.h"
#include "update_job.h"
#include "write_gate.h"

namespace lumo::cli {

// TRANSLATORS: the letter a user types for yes at the question "[y/N]",
// and the word; the English "y" and "yes" are taken as well.
wxString YesLetter() {
    return wxGETTEXT_IN_CONTEXT("the yes answer's letter", "y");
}

wxString YesWord() {
    return wxGETTEXT_IN_CONTEXT("the yes answer's word", "yes");
}

// TRANSLATORS: the letter for no at the question "[y/N]", capital: no is
// what Enter alone answers.
wxString NoLetter() {
    // Only shown, never compared: IsYes knows the yes answers alone, so whatever else is typed
    // counts as no.
    return wxGETTEXT_IN_CONTEXT("the no answer's letter", "N");
}

// Yes in the language's words or in English, in either case.
bool IsYes(const std::string& typed) {
    const wxString answer = wxString::FromUTF8(typed).Strip(wxString::both);
    for (const wxString& yes : {wxString("y"), wxString("yes"), YesLetter(), YesWord()}) {
        // The empty test keeps Enter alone from counting as yes should a translation be an empty
        // string. The comparison ignores case, so " Y " is stripped to "Y" and matches "y".
        if (!answer.empty() && answer.IsSameAs(yes, false)) {
            return true;
        }
    }
    return false;
}

namespace {

// How the gate's questions and refusals ended for this run.
enum class Gate { Write, Refused, Interrupted };

// The go-ahead asked on the terminal: true for the user's yes.
bool Confirmed(bool& interrupted) {
    // TRANSLATORS: %s and %s: the letters for yes and no of this language
    // (the two entries above); the question ends with a blank.
    Prompt(wxString::Format(_("Update the adapter now? [%s/%s] "), YesLetter(), NoLetter()));
    std::string answer;
    const bool read = ReadLine(answer);
    // A false return can mean no, end of input or a stop request; the caller needs this flag to
    // tell the last from a declined question.
    interrupted = lb_stop_requested();
    if (!read) {
        // At end of input no Enter was echoed, so the newline closes the question's line before
        // anything else is printed.
        Prompt("\n");
        return false;
    }
    return IsYes(answer);
}

// Why nothing was written, in the words the verdict names.
void SayRefusal(const WriteVerdict& verdict, const SearchDecision& d) {
    switch (verdict.refusal) {
    case Refusal::RestartNeedsOneAdapter:
        ErrWrapped(_("This update restarts the adapter, which needs it to be the only one plugged "
                     "in: unplug the others"));
        return;
    case Refusal::Downgrade:
        // Both downgrade flags can be set at once: each then prints its own statement, and the
        // line on --allow-older follows once for both.
        if (verdict.questions.bundle_downgrade) {
            ErrWrapped(lumo::texts::BundleDowngradeStatement(d.adapter_bundle));
        }
        if (verdict.questions.bootloader_downgrade) {
            ErrWrapped(lumo::texts::BootDowngradeStatement(d.adapter_boot));
        }
        ErrWrapped(_("Nothing was written: --allow-older installs the older firmware"));
        return;
    case Refusal::NotConfirmed:
        ErrWrapped(_("Nothing was written: without a terminal nothing is asked, and --yes updates "
                     "without asking"));
        return;
    case Refusal::Declined:
        ErrWrapped(_("Nothing was written"));
        return;
    case Refusal::OldToolsNeeded:
    case Refusal::PlaceholderFirmware:
        // Said on the output as the search's status, and here again for a
        // script that keeps the reasons of refusals.
        ErrWrapped(lumo::texts::DecisionStatusText(d));
        return;
    case Refusal::None:
    case Refusal::SeveralAdapters:
    case Refusal::SharedSerial:
    case Refusal::AdapterInUse: // the search's status has said who holds it
        return;
    }
}

} // namespace

WriteContext ContextOf(const Arguments& args, int others, const JobOutcome& search) {
    WriteContext context;
    context.allow_older = args.allow_older;
    context.go_ahead = args.yes;
    context.can_ask = InputIsTerminal();
    // With two adapters plugged in, others is 1: a search that knows its port gives false here,
    // one with an empty port gives true.
    context.others_plugged_in = others > 0 && search.adapter.port.empty();
    return context;
}

namespace {

// The gate's verdict carried out: asked, or said why not.
Gate MayWrite(const WriteVerdict& verdict, const SearchDecision& d, Refusal& refusal) {
    // Expects the caller to have dealt with NothingToDo already: whatever is neither Refuse nor
    // Write goes on to the question. refusal is set only when Gate::Refused is returned.
    if (verdict.gate == WriteGate::Refuse) {
        refusal = verdict.refusal;
        SayRefusal(verdict, d);
        return Gate::Refused;
    }
    if (verdict.gate == WriteGate::Write) {
        return Gate::Write;
    }
    bool interrupted = false;
    if (Confirmed(interrupted)) {
        return Gate::Write;
    }
    if (interrupted) {
        return Gate::Interrupted;
    }
    refusal = Refusal::Declined;
    // The verdict is built just for the message; its questions can stay empty because the Declined
    // text reads none of them.
    SayRefusal({WriteGate::Refuse, {}, refusal}, d);
    return Gate::Refused;
}

// The adapter as the window shows it after a search.
void ShowFound(const JobOutcome& search) {
    Out(wxString::Format(_("Adapter %s: firmware %s, bootloader %s"), SerialOf(search),
                         VersionsBefore(search),
                         lumo::texts::BootLabel(search.adapter.versions.boot)));
    const wxString status = lumo::texts::CommandLineStatusText(search);
    // A status of blanks alone would print as an empty line, so it is left out.
    if (!status.Strip(wxString::both).empty()) {
        OutWrapped(status);
    }
}

void ShowUpdateEnd(const JobOutcome& update) {
    // Success goes to the output and the rest to the error stream. A Finished outcome must carry
    // its after versions, which are read here without a test.
    switch (update.outcome) {
    case Outcome::Finished:
        Out(lumo::texts::FinishedText());
        OutWrapped(lumo::texts::UpdatedText(update.after->bundle));
        return;
    case Outcome::Failed:
        ErrWrapped(lumo::texts::UpdateFailedText());
        ErrWrapped(FailureLine(update));
        ErrWrapped(_("Keep the adapter plugged in and run the update again"));
        return;
    case Outcome::Interrupted:
        ErrWrapped(
            _("Interrupted: the update stopped at a safe point; run it again to complete it"));
        return;
    case Outcome::Refused:
        return;
    }
}

} // namespace

wxString FailureLine(const JobOutcome& update) {
    const wxString step = lumo::texts::FailedStepText(update.failed_step);
    const wxString why = lumo::texts::FailureText(update.reason, update.restart_failure);
    // Without a step name the reason stands alone, so the line doesn't begin with an empty part.
    return step.empty() ? why : lumo::texts::JoinedText(step, why);
}

SearchOptions OptionsOfThisBuild() {
    SearchOptions options;
    options.may_write = FirmwareMayBeWritten();
    options.program = kProgramName;
    return options;
}

void CloseAdapter() {
    // Resetting the pointer makes a second call do nothing instead of closing the same handle
    // twice.
    if (pHidDevice != nullptr) {
        lb_hid_close(pHidDevice);
        pHidDevice = nullptr;
    }
}

wxString ShownSerial(const std::string& bytes) {
    // The bytes are escaped first because FromUTF8 returns an empty string for invalid UTF-8,
    // which would make an odd serial vanish.
    return wxString::FromUTF8(PrintableSerial(bytes));
}

wxString SerialOf(const JobOutcome& outcome) {
    // The defaults' serial is not the adapter's: none is kept.
    return outcome.adapter.record != RecordState::None
               ? ShownSerial(outcome.adapter.serial)
               : wxGETTEXT_IN_CONTEXT("no serial", "(none)");
}

wxString VersionsBefore(const JobOutcome& outcome) {
    return lumo::texts::BundleLabel(outcome.adapter.versions.bundle);
}

AdapterRun RunAdapter(const Arguments& args, const std::string* path, int others) {
    AdapterRun run;
    TerminalReporter reporter(OutputIsTerminal(), false);
    const history::Entry searchBegun = BeginRun(history::Kind::Search);
    SearchJob search(reporter, OptionsOfThisBuild());
    if (path != nullptr) {
        search.SearchDeviceAt(*path);
    } else {
        search.SearchDevice();
    }
    run.search = search.outcome();
    Record(searchBegun, run.search);
    if (run.search.outcome != Outcome::Finished) {
        // A stop request is the user's own: nothing to explain.
        if (run.search.outcome != Outcome::Interrupted) {
            ErrWrapped(lumo::texts::SearchStatusText(run.search));
        }
        run.status = StatusOf(run.search);
        // A search that didn't finish ends as NoAdapter unless its status says interrupted or
        // refused.
        run.end = run.status == kInterrupted ? RunEnd::Interrupted
                  : run.status == kRefused   ? RunEnd::Refused
                                             : RunEnd::NoAdapter;
        return run;
    }
    // Set only once the search has finished; until then RunLine shows "-" for the serial and the
    // versions.
    run.adapter_read = true;
    ShowFound(run.search);
    const SearchDecision& d = run.search.decision;
    const WriteVerdict verdict = DecideWrite(d, ContextOf(args, others, run.search));
    // Returns before the update's history entry is begun, so an adapter that is already current
    // leaves only its search in the history.
    if (verdict.gate == WriteGate::NothingToDo) {
        run.end = RunEnd::Current;
        run.status = kSuccess;
        return run;
    }
    // Begun before the question, so that a refusal, a stop at the question and a real update all
    // close this same entry.
    const history::Entry updateBegun = BeginRun(history::Kind::Update);
    Refusal refusal = Refusal::None;
    switch (MayWrite(verdict, d, refusal)) {
    case Gate::Refused:
        Record(updateBegun, NotStarted(run.search, Outcome::Refused, refusal));
        run.search.outcome = Outcome::Refused;
        // run.update stays empty on this path, so EndText looks for the reason in the search's
        // outcome and needs it stored there.
        run.search.refusal = refusal;
        run.end = RunEnd::Refused;
        run.status = kRefused;
        return run;
    case Gate::Interrupted:
        Record(updateBegun, NotStarted(run.search, Outcome::Interrupted, Refusal::None));
        run.end = RunEnd::Interrupted;
        run.status = kInterrupted;
        return run;
    case Gate::Write:
        break;
    }
    // The job is given the address of run.search, so that outcome must stay in place while the
    // update runs.
    UpdateJob update(reporter, &run.search);
    // The lock is handed over rather than released and taken again, which would let another run
    // seize the adapter in between. It has to happen before Entry_Update.
    update.KeepLock(search.TakeLock());
    update.program = kProgramName;
    update.Entry_Update();
    run.update = update.outcome();
    Record(updateBegun, *run.update);
    ShowUpdateEnd(*run.update);
    run.status = StatusOf(*run.update);
    run.end = run.status == kSuccess       ? RunEnd::Updated
              : run.status == kInterrupted ? RunEnd::Interrupted
              : run.status == kNoAdapter   ? RunEnd::NoAdapter
                                           : RunEnd::Failed;
    return run;
}

// An update that ended before its job started: refused, or stopped at the
// question; the history keeps it with what the search found.
JobOutcome NotStarted(const JobOutcome& search, Outcome end, Refusal refusal) {
    JobOutcome update = search;
    update.job = JobKind::Update;
    update.outcome = end;
    update.refusal = refusal;
    // The copied time is the search's; an update that never started took none.
    update.elapsed_ms = 0;
    return update;
}

wxString EndText(const AdapterRun& run) {
    switch (run.end) {
    case RunEnd::Updated:
        return _("updated");
    case RunEnd::Current:
        return _("already current");
    case RunEnd::Refused: {
        // A refusal by the update job itself is in run.update, one made before it started is in
        // run.search.
        const JobOutcome& refused = run.update ? *run.update : run.search;
        if (refused.refusal == Refusal::AdapterInUse) {
            return lumo::texts::JoinedText(_("refused"), lumo::texts::SearchStatusText(refused));
        }
        return lumo::texts::JoinedText(
            _("refused"), lumo::texts::HistoryReasonText(HistoryReasonId(refused.refusal)));
    }
    case RunEnd::Interrupted:
        return _("interrupted");
    case RunEnd::NoAdapter:
        return lumo::texts::JoinedText(_("failed"), lumo::texts::SearchStatusText(run.search));
    case RunEnd::Failed:
        // Failed needs run.update to be set, which holds because that end is given only after an
        // update job has run.
        return lumo::texts::JoinedText(_("failed"), FailureLine(*run.update));
    }
    return wxString();
}

wxString RunLine(const AdapterRun& run) {
    const wxString serial = run.adapter_read ? SerialOf(run.search) : wxString("-");
    const wxString before = run.adapter_read ? VersionsBefore(run.search) : wxString("-");
    // An update without after versions shows "-", since what the adapter now holds is not known.
    // With no update nothing changed, so before is repeated: serial S at version A that needed
    // nothing reads "S  A -> A  already current".
    const wxString after = run.update && run.update->after
                               ? lumo::texts::BundleLabel(run.update->after->bundle)
                           : run.update ? wxString("-")
                                        : before;
    return wxString::Format("%s  %s -> %s  %s", serial, before, after, EndText(run));
}

void Count(const AdapterRun& run, Tally& tally) {
    switch (run.end) {
    case RunEnd::Updated:
        ++tally.updated;
        break;
    case RunEnd::Current:
        ++tally.current;
        break;
    case RunEnd::Refused:
        ++tally.refused;
        break;
    case RunEnd::Failed:
    case RunEnd::NoAdapter:
        ++tally.failed;
        break;
    case RunEnd::Interrupted:
        // Interrupted runs are in no column, so the four counts can add up to less than the number
        // of adapters run.
        break;
    }
}

void ShowTally(const Tally& tally) {
    Out(wxString::Format(_("Updated: %u, already current: %u, failed: %u, refused: %u"),
                         tally.updated, tally.current, tally.failed, tally.refused));
}

} // namespace lumo::cli
