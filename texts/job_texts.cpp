/*
 * Turns the results of a search or an update, and the ids kept in the history, into the sentences
 * shown to the user. Texts about the search take a language and go through Tr; the others are
 * looked up in the translation active at the time of the call. The history functions map an id
 * back to its enum value and then call the functions that word live results, so both read alike.
 * An id they do not know is shown as it stands. Nothing is cached here, so a text has to be asked
 * for again after a change of language.
 */
#include "job_texts.h"

#include <wx/translation.h>

#include "firmware_versions.h"
#include "history.h"
#include "job_history.h"

namespace lumo::texts {

const char kModelName[] = "Norel QX7 Adapter";

namespace {

// English returns the source text without a lookup, so it stays English even while another
// translation is loaded. The literal must be wrapped in wxTRANSLATE at the call: that macro only
// marks it for extraction and changes nothing at run time, and a bare literal would never reach
// the translators. The lookup itself happens here.
wxString Tr(const char* english, Language language) {
    return language == Language::English ? wxString::FromUTF8(english)
                                         : wxGetTranslation(wxString::FromUTF8(english));
}

} // namespace

wxString BundleLabel(uint32_t bundle) {
    return wxString::Format("V%d.%d.%d", BundleMajor(bundle), BundleMinor(bundle),
                            BundlePatch(bundle));
}

wxString BootLabel(uint16_t boot) {
    // The high byte is the major number and the low byte the minor, both printed in decimal:
    // 0x010A gives "V1.10", not "V1.A" or "V1.1".
    return wxString::Format("V%d.%d", boot >> 8, boot & 0xFF);
}

wxString ApplicationLabel(uint16_t app) {
    return wxString::Format("V%d.%d", app >> 8, app & 0xFF);
}

// ISO 8859-1 gives each byte a character of its own, so a serial with bytes that are not valid
// UTF-8 still shows, where FromUTF8 would return an empty string. The size is passed along, so a
// zero byte does not cut the text short.
wxString SerialText(const std::string& serial) {
    return wxString(serial.data(), wxConvISO8859_1, serial.size());
}

wxString UnableToConnectText(Language language) {
    return Tr(wxTRANSLATE("Unable To Connect to Device"), language);
}

wxString SeveralAdaptersText(Language language) {
    return Tr(wxTRANSLATE("More Than One Device Found, Plug In Only One"), language);
}

wxString AdapterInUseText(const LockHolder& holder, Language language) {
    // Without a positive process id the holder counts as unknown, and its program name is not
    // shown even if one is set.
    if (holder.pid <= 0) {
        return Tr(wxTRANSLATE("In use by another program: left alone"), language);
    }
    return wxString::Format(Tr(wxTRANSLATE("In use by %s (process %ld): left alone"), language),
                            wxString::FromUTF8(holder.program), holder.pid);
}

// Meant for a search that finished; SearchStatusText sees to that. The switch has no default, so a
// compiler can warn when a new status lacks a text, and the return after it serves only values
// outside the enumerators.
wxString DecisionStatusText(const SearchDecision& decision, Language language) {
    switch (decision.status) {
    case SearchStatus::Blank:
        // Two spaces, not an empty string: a caller that tests the result for emptiness will not
        // find it empty.
        return "  ";
    case SearchStatus::UseOldTools:
        return Tr(wxTRANSLATE("Please use V2.0.0 Firmware Update Tools"), language);
    case SearchStatus::Unfinished:
        return Tr(wxTRANSLATE("Last update did not finish, Click 'Update' to complete it"),
                  language);
    case SearchStatus::NewestUpdateAgain:
        return Tr(wxTRANSLATE("Firmware is newest, Click 'Update' to update again"), language);
    case SearchStatus::NewestNothingToDo:
        return Tr(wxTRANSLATE("Firmware is newest, not allow to update again"), language);
    case SearchStatus::AdapterNewer:
        // The adapter's version comes first, the tool's second. Both are labels of the same type,
        // so a swap would compile and state the opposite. This is the only status whose text reads
        // another field of the decision, adapter_bundle.
        return wxString::Format(
            Tr(wxTRANSLATE("Adapter has newer firmware %s; Update installs %s"), language),
            BundleLabel(decision.adapter_bundle), BundleLabel(kToolBundleVersion));
    case SearchStatus::PlaceholderFirmware:
        return Tr(
            wxTRANSLATE("This build carries placeholder firmware and cannot update a real adapter"),
            language);
    }
    return "  ";
}

// The decision is read only when the search finished. Of the refusals, two have a text of their
// own, and the lock holder in held_by is used for AdapterInUse alone.
wxString SearchStatusText(const JobOutcome& search, Language language) {
    if (search.outcome == Outcome::Finished) {
        return DecisionStatusText(search.decision, language);
    }
    if (search.outcome == Outcome::Refused && search.refusal == Refusal::SeveralAdapters) {
        return SeveralAdaptersText(language);
    }
    if (search.outcome == Outcome::Refused && search.refusal == Refusal::AdapterInUse) {
        return AdapterInUseText(search.held_by, language);
    }
    // Takes in failures and every refusal not named above, so a new Refusal that a search can
    // return will read as a connection problem until it gets its own branch.
    return UnableToConnectText(language);
}

// Replaces the texts that tell the user to click 'Update' with ones that name the command to run.
// An unfinished search has no such wording and keeps the shared text.
wxString CommandLineStatusText(const JobOutcome& search) {
    if (search.outcome != Outcome::Finished) {
        return SearchStatusText(search);
    }
    const SearchDecision& d = search.decision;
    switch (d.status) {
    case SearchStatus::Unfinished:
        return _("The last update did not finish: run 'lumo-update-cli update' to complete it");
    case SearchStatus::NewestUpdateAgain:
        return _("The firmware is current, but part of it is to be written again: run "
                 "'lumo-update-cli update'");
    case SearchStatus::NewestNothingToDo:
        return _("The firmware is current: there is nothing to update");
    case SearchStatus::AdapterNewer:
        // TRANSLATORS: the adapter's firmware, then the tool's: "V2.5.0", "V2.4.0".
        return wxString::Format(_("The adapter has newer firmware %s: 'lumo-update-cli update "
                                  "--allow-older' installs %s"),
                                BundleLabel(d.adapter_bundle), BundleLabel(kToolBundleVersion));
    // These name no button, so they fall through to the shared text below. They are listed rather
    // than left to a default so that a new status has to be placed on one side or the other.
    case SearchStatus::Blank:
    case SearchStatus::UseOldTools:
    case SearchStatus::PlaceholderFirmware:
        break;
    }
    return DecisionStatusText(d);
}

wxString SecondsText(uint64_t milliseconds) {
    // Rounds to the nearest tenth, halves up, in whole numbers: 41349 ms gives 413 and "41.3",
    // 41350 ms gives 414 and "41.4", and 59960 ms carries over to "60.0". Splitting the tenths by
    // hand leaves the separator to the translation instead of the C locale that a %f would follow.
    const uint64_t tenths = (milliseconds + 50) / 100;
    // TRANSLATORS: the decimal separator of a number of seconds, "41.3".
    return wxString::Format("%llu%s%u", static_cast<unsigned long long>(tenths / 10),
                            wxGETTEXT_IN_CONTEXT("decimal separator", "."),
                            static_cast<unsigned>(tenths % 10));
}

wxString RestartWaitText(unsigned seconds) {
    // The advice begins at the threshold itself, not one second after it.
    if (seconds < kRestartAdviceAfterSeconds) {
        // The number goes in twice: wxPLURAL picks the plural form by it, and Format then prints
        // it.
        return wxString::Format(wxPLURAL("Waiting for the adapter to restart: %u second",
                                         "Waiting for the adapter to restart: %u seconds", seconds),
                                seconds);
    }
    return wxString::Format(wxPLURAL("Waiting for the adapter to restart: %u second. If it was "
                                     "unplugged, plug it in again, and plug in no other adapter "
                                     "meanwhile",
                                     "Waiting for the adapter to restart: %u seconds. If it was "
                                     "unplugged, plug it in again, and plug in no other adapter "
                                     "meanwhile",
                                     seconds),
                            seconds);
}

wxString RecordDamagedText() {
    return _("System Informations was corrupted, need to update again");
}

wxString FinishedText() {
    return _("Finished");
}

wxString UpdateFailedText() {
    return _("Update Failed");
}

wxString UpdatedText(uint32_t bundle) {
    return wxString::Format(_("The adapter now has firmware %s"), BundleLabel(bundle));
}

// For progress, the three record writes read the same. FailedStepText tells them apart, and for
// None it returns an empty text where this one speaks of preparing.
wxString StepText(UpdateStep step) {
    switch (step) {
    case UpdateStep::None:
        return _("Preparing the update");
    case UpdateStep::BootloaderImage:
        return _("Writing the bootloader-update image");
    case UpdateStep::MarkedRecord:
    case UpdateStep::RestartedRecord:
    case UpdateStep::ApplicationRecord:
        return _("Writing the adapter's record");
    case UpdateStep::Restart:
        return _("Restarting the adapter");
    case UpdateStep::ApplicationImage:
        return _("Writing the application image");
    }
    return wxString();
}

wxString FailedStepText(UpdateStep step) {
    // TRANSLATORS: the step of an update that failed, named as a deed, as
    // "Writing the record before the restart" is: "Failed: writing ...".
    switch (step) {
    case UpdateStep::None:
        return wxString();
    case UpdateStep::BootloaderImage:
        // The English equals StepText's, so without the context both would share one catalogue
        // entry. The context lets a language word an action under way and a deed that failed
        // differently. The record texts below have English of their own and need none.
        return wxGETTEXT_IN_CONTEXT("failed step", "Writing the bootloader-update image");
    case UpdateStep::MarkedRecord:
        return _("Writing the record before the restart");
    case UpdateStep::Restart:
        return wxGETTEXT_IN_CONTEXT("failed step", "Restarting the adapter");
    case UpdateStep::RestartedRecord:
        return _("Writing the record after the restart");
    case UpdateStep::ApplicationImage:
        return wxGETTEXT_IN_CONTEXT("failed step", "Writing the application image");
    case UpdateStep::ApplicationRecord:
        return _("Writing the record after the application image");
    }
    return wxString();
}

wxString RestartFailureText(RestartFailure restart) {
    switch (restart) {
    // Shares the text of NotFound, so that an AdapterNotBack failure without a closer cause still
    // yields a sentence.
    case RestartFailure::None:
    case RestartFailure::NotFound:
        return _("The adapter was not found again after its restart");
    case RestartFailure::StillAnswering:
        return _("The adapter ignored the restart request: it kept answering on its old "
                 "connection");
    case RestartFailure::SeveralAdapters:
        return _("More than one adapter could be the one restarted");
    case RestartFailure::SerialDiffers:
        return _("The adapter found after the restart carries another serial");
    case RestartFailure::ReadsTimedOut:
        return _("The adapter found after the restart did not answer in time");
    case RestartFailure::NotRestarted:
        return _("The adapter answered again without having restarted");
    case RestartFailure::OtherBootloader:
        return _("The adapter came back without the bootloader the update installs");
    }
    return wxString();
}

// Only the joint is looked up here; the two parts go in as they are, so a caller has to translate
// them first where they need it.
wxString JoinedText(const wxString& first, const wxString& second) {
    // TRANSLATORS: two texts joined, as "failed: Restarting the adapter":
    // the language's own colon and spacing.
    return wxString::Format(_("%s: %s"), first, second);
}

// The restart argument matters for AdapterNotBack alone and is ignored for the other reasons. An
// empty text means there was no failure, so a caller that joins the result to another text should
// test for it.
wxString FailureText(FailReason reason, RestartFailure restart) {
    switch (reason) {
    case FailReason::None:
        return wxString();
    case FailReason::NoAdapter:
    case FailReason::AdapterUnreadable:
        return UnableToConnectText();
    case FailReason::NothingToWrite:
        return _("There was nothing to write");
    case FailReason::ImageNotConfirmed:
        return _("The adapter did not confirm the image it received");
    case FailReason::RecordNotWritten:
        return _("The adapter's record did not read back as written");
    case FailReason::AdapterNotBack:
        return RestartFailureText(restart);
    }
    return wxString();
}

wxString HistoryStepText(const std::string& id) {
    namespace step = history::step;
    // Handled apart from the table because UpdateStep, as the switches above list it, has no value
    // for opening the adapter.
    if (id == step::kConnect) {
        return _("Opening the adapter");
    }
    // Which of the three record writes failed matters to whoever reads a
    // failure: each says where the adapter was left.
    const struct {
        const char* id;
        UpdateStep step;
    } steps[] = {
        {step::kBootloaderImage, UpdateStep::BootloaderImage},
        {step::kPreRebootRecord, UpdateStep::MarkedRecord},
        {step::kRestart, UpdateStep::Restart},
        {step::kPostRebootRecord, UpdateStep::RestartedRecord},
        {step::kApplicationImage, UpdateStep::ApplicationImage},
        {step::kApplicationRecord, UpdateStep::ApplicationRecord},
    };
    for (const auto& s : steps) {
        // The std::string on the left makes this a comparison of characters, not of pointers.
        if (id == s.id) {
            return FailedStepText(s.step);
        }
    }
    // An unknown id is shown raw rather than dropped, so the reader still sees that a step was
    // recorded.
    return wxString::FromUTF8(id);
}

// Words the reason together with its detail, in three ways: no detail gives the reason alone, a
// known restart id gives the restart's sentence alone, and anything else gives both joined.
wxString HistoryWhyText(const std::string& reason, const std::string& detail) {
    if (detail.empty()) {
        return HistoryReasonText(reason);
    }
    // A restart sentence already says what went wrong, so the reason is left out: a detail that
    // stands for SerialDiffers reads "The adapter found after the restart carries another serial"
    // with nothing before it. The match goes by the detail only, whatever the reason is.
    for (const auto& row : kHistoryRestartIds) {
        if (detail == row.id) {
            return RestartFailureText(row.value);
        }
    }
    return JoinedText(HistoryReasonText(reason), wxString::FromUTF8(detail));
}

// Takes the ids of failures and of refusals alike. Failures go through FailureText, so a change of
// wording there changes the history as well.
wxString HistoryReasonText(const std::string& id) {
    namespace reason = history::reason;
    if (id == reason::kNoAdapter) {
        return UnableToConnectText();
    }
    if (id == reason::kImageNotAccepted) {
        return FailureText(FailReason::ImageNotConfirmed);
    }
    if (id == reason::kRecordNotWritten) {
        return FailureText(FailReason::RecordNotWritten);
    }
    // No restart cause is passed, since the reason id holds none. HistoryWhyText looks at the
    // detail first and comes here only when it is empty or unknown.
    if (id == reason::kAdapterDidNotReturn) {
        return FailureText(FailReason::AdapterNotBack);
    }
    if (id == reason::kAdapterUnreadable) {
        return FailureText(FailReason::AdapterUnreadable);
    }
    if (id == reason::kNothingToWrite) {
        return FailureText(FailReason::NothingToWrite);
    }
    if (id == reason::kSeveralAdapters) {
        return SeveralAdaptersText();
    }
    if (id == reason::kRestartNeedsOneAdapter) {
        return _("The update restarts the adapter, and others were plugged in beside it");
    }
    if (id == reason::kSerialShared) {
        return _("More than one adapter carries the serial asked for");
    }
    if (id == reason::kSerialNotFound) {
        return _("No adapter carries the serial asked for");
    }
    if (id == reason::kPortShared) {
        return _("More than one adapter is listed at the port asked for");
    }
    if (id == reason::kPortNotFound) {
        return _("No adapter is plugged into the port asked for");
    }
    if (id == reason::kOlderFirmware) {
        return _("Older firmware, not allowed");
    }
    if (id == reason::kPlaceholderFirmware) {
        // A decision is made up just to reach the shared text. Setting the status is enough,
        // because the text for this status reads no other field.
        SearchDecision placeholder;
        placeholder.status = SearchStatus::PlaceholderFirmware;
        return DecisionStatusText(placeholder);
    }
    if (id == reason::kOldToolsNeeded) {
        SearchDecision old_tools;
        old_tools.status = SearchStatus::UseOldTools;
        return DecisionStatusText(old_tools);
    }
    if (id == reason::kNotConfirmed) {
        return _("Not confirmed");
    }
    if (id == reason::kAdapterInUse) {
        // The id does not say who held the adapter, so an empty holder goes in.
        return AdapterInUseText(LockHolder{});
    }
    return wxString::FromUTF8(id);
}

// Both versions are plain uint32_t values and the adapter's must come first: swapped, the call
// would compile and call the older firmware the newer one.
wxString BundleDowngradeQuestion(uint32_t adapter_bundle) {
    return wxString::Format(_("The adapter has newer firmware (%s) than this tool carries "
                              "(%s). Install the older firmware?"),
                            BundleLabel(adapter_bundle), BundleLabel(kToolBundleVersion));
}

// The same fact without the question. It is a separate message, so a change to one wording has to
// be made in the other too.
wxString BundleDowngradeStatement(uint32_t adapter_bundle) {
    return wxString::Format(_("The adapter has newer firmware (%s) than this tool carries (%s)"),
                            BundleLabel(adapter_bundle), BundleLabel(kToolBundleVersion));
}

// Compares with kBootVersionCurrent, not with the bundle version: a bootloader has a two-part
// number of its own, hence BootLabel.
wxString BootDowngradeStatement(uint16_t adapter_boot) {
    return wxString::Format(
        _("The adapter has a newer bootloader (%s) than the one this tool installs (%s)"),
        BootLabel(adapter_boot), BootLabel(kBootVersionCurrent));
}

wxString BootDowngradeQuestion(uint16_t adapter_boot) {
    return wxString::Format(_("The adapter has a newer bootloader (%s) than the one this "
                              "tool installs (%s). Install the older bootloader?"),
                            BootLabel(adapter_boot), BootLabel(kBootVersionCurrent));
}

} // namespace lumo::texts
