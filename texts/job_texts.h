// What the jobs' ids and values say: one mapping for the window and the
// command line, through the tool's catalog. Each text's English is its
// catalog source; values (versions, serials, seconds) go in as they are.
// Call from the front end's own thread: the catalog is looked up there.
#pragma once

#include <cstdint>
#include <string>

#include <wx/string.h>

#include "job_reporter.h"

namespace lumo::texts {

// The user's language, or the source English that scripts read.
enum class Language { User, English };

// A product name: never translated.
extern const char kModelName[];

// Versions as a person reads them: "V2.4.0" for a bundle, "V2.2" for a
// bootloader and "V2.3" for an application (high byte major, low byte
// minor). The history and --json write them without the "V"
// (history::BundleId, "2.4.0").
wxString BundleLabel(uint32_t bundle);
wxString BootLabel(uint16_t boot);
wxString ApplicationLabel(uint16_t app);
// The record's serial bytes (AdapterFacts::serial), each byte the code
// point of its value.
wxString SerialText(const std::string& serial);

// The status line after a search: the decision's, or why there is none.
wxString SearchStatusText(const JobOutcome& search, Language language = Language::User);
wxString DecisionStatusText(const SearchDecision& decision, Language language = Language::User);
wxString UnableToConnectText(Language language = Language::User);
wxString SeveralAdaptersText(Language language = Language::User);
// Another run holds the adapter: who, where it could be read.
wxString AdapterInUseText(const LockHolder& holder, Language language = Language::User);

// The wait for the restart: the seconds so far, and from
// kRestartAdviceAfterSeconds on what to do if the adapter was unplugged.
constexpr unsigned kRestartAdviceAfterSeconds = 60;
wxString RestartWaitText(unsigned seconds);

wxString RecordDamagedText();
wxString FinishedText();
wxString UpdateFailedText();
// What the adapter has after a finished update.
wxString UpdatedText(uint32_t bundle);

// The command line's own status after a search: what to type, where the
// window's status says which button to press.
wxString CommandLineStatusText(const JobOutcome& search);

// How long a run took, in seconds to a tenth, with the language's decimal
// separator: "41.3", "41,3".
wxString SecondsText(uint64_t milliseconds);

// The step an update is at, and why a failed one failed.
wxString StepText(UpdateStep step);
// A restart that was not confirmed says what was seen (restart), not only
// that the adapter is not back.
wxString FailureText(FailReason reason, RestartFailure restart = RestartFailure::None);
wxString RestartFailureText(RestartFailure restart);
// The step a failed update stopped in, named as done, not as under way;
// empty for none.
wxString FailedStepText(UpdateStep step);

// Two texts joined by the language's colon: "refused: Not confirmed".
wxString JoinedText(const wxString& first, const wxString& second);

// The history's ids of a step and of a reason (history::step::,
// history::reason::) in the same words; an id this tool does not know, as
// it is.
wxString HistoryStepText(const std::string& id);
wxString HistoryReasonText(const std::string& id);
// Why, with what was seen where the line has it (detail, history::restart::):
// the detail's words in the reason's place; an id this tool does not know
// after the reason's words, as it is.
wxString HistoryWhyText(const std::string& reason, const std::string& detail);

// The questions before older firmware goes in, and the same facts said
// where nobody is asked (the command line names --allow-older instead).
wxString BundleDowngradeQuestion(uint32_t adapter_bundle);
wxString BootDowngradeQuestion(uint16_t adapter_boot);
wxString BundleDowngradeStatement(uint32_t adapter_bundle);
wxString BootDowngradeStatement(uint16_t adapter_boot);

} // namespace lumo::texts
