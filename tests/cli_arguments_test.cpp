// The command line's words and its exit statuses, as tables: every command
// and option spelling, every usage error, and every outcome's status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "exit_status.h"

namespace {

using lumo::cli::Action;
using lumo::cli::Arguments;
using lumo::cli::ParseArguments;
using lumo::cli::UsageError;

// Rows are filled by position and stop at the last member they need; the rest keep these defaults.
// A new option belongs at the end, or the flags of existing rows change their meaning.
struct ParseCase {
    std::vector<std::string> words;
    Action action;
    bool json = false;
    bool yes = false;
    bool allow_older = false;
    // Null in this and the next two members means the option must come back unset, which is not
    // the same as set to an empty string.
    const char* serial = nullptr;
    const char* port = nullptr;
    const char* record = nullptr;
};

TEST(CliArguments, CommandsAndOptions) {
    // The flags after the action are json, yes and allow_older: "update --yes" reads false, true.
    // Two rows fix less obvious rules. "--record --yes" takes "--yes" as the file name, so yes
    // stays false, while "--serial" refuses such a word. "list --bogus --help" is plain help
    // without an error, so asking for help outranks an unknown option.
    const ParseCase cases[] = {
        {{"list"}, Action::List},
        {{"list", "--json"}, Action::List, true},
        {{"update"}, Action::Update},
        {{"update", "--yes"}, Action::Update, false, true},
        {{"update", "--allow-older"}, Action::Update, false, false, true},
        {{"update", "--serial", "LB2412345678"},
         Action::Update,
         false,
         false,
         false,
         "LB2412345678"},
        {{"update", "--serial=LB2412345678", "--yes"},
         Action::Update,
         false,
         true,
         false,
         "LB2412345678"},
        // Given with "=", a serial that looks like an option is the value;
        // apart, the next option is no serial (a usage error below).
        {{"update", "--serial=--yes"}, Action::Update, false, false, false, "--yes"},
        {{"update", "--yes", "--allow-older", "--serial", "A B"},
         Action::Update,
         false,
         true,
         true,
         "A B"},
        {{"update", "--each"}, Action::UpdateEach},
        {{"update", "--each", "--yes", "--allow-older"}, Action::UpdateEach, false, true, true},
        {{"update", "--yes", "--each"}, Action::UpdateEach, false, true},
        {{"update", "--all"}, Action::UpdateAll},
        {{"update", "--all", "--yes", "--allow-older", "--json"},
         Action::UpdateAll,
         true,
         true,
         true},
        {{"update", "--port", "1-2.3"}, Action::Update, false, false, false, nullptr, "1-2.3"},
        {{"update", "--yes", "--port=1-4"}, Action::Update, false, true, false, nullptr, "1-4"},
        {{"list", "--record", "session.txt"},
         Action::List,
         false,
         false,
         false,
         nullptr,
         nullptr,
         "session.txt"},
        {{"list", "--json", "--record=a b.txt"},
         Action::List,
         true,
         false,
         false,
         nullptr,
         nullptr,
         "a b.txt"},
        {{"update", "--record", "r.txt", "--serial", "S", "--yes"},
         Action::Update,
         false,
         true,
         false,
         "S",
         nullptr,
         "r.txt"},
        {{"update", "--each", "--record", "--yes"},
         Action::UpdateEach,
         false,
         false,
         false,
         nullptr,
         nullptr,
         "--yes"},
        {{"history"}, Action::History},
        {{"history", "--json"}, Action::History, true},
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"update", "--help"}, Action::Help},
        {{"list", "--bogus", "--help"}, Action::Help},
        {{"--version"}, Action::Version},
        {{"list", "--version"}, Action::Version},
    };
    for (const ParseCase& c : cases) {
        // The words are joined only for the trace, so that a failure names its command line. The
        // parser gets the separate words, because a joined line could not tell the serial "A B"
        // from two arguments.
        std::string line;
        for (const auto& w : c.words) {
            line += w + " ";
        }
        SCOPED_TRACE(line);
        const Arguments a = ParseArguments(c.words);
        EXPECT_EQ(a.action, c.action);
        // A row that parses must also leave the error at None; the right action alone would not
        // show that.
        EXPECT_EQ(a.error, UsageError::None);
        EXPECT_EQ(a.json, c.json);
        EXPECT_EQ(a.yes, c.yes);
        EXPECT_EQ(a.allow_older, c.allow_older);
        // Presence is compared first. EXPECT does not end the test, so the condition below checks
        // the optional again before it is dereferenced; a missing value is then one failed row and
        // the remaining rows still run.
        EXPECT_EQ(a.serial.has_value(), c.serial != nullptr);
        if (c.serial != nullptr && a.serial) {
            EXPECT_EQ(*a.serial, c.serial);
        }
        EXPECT_EQ(a.port.has_value(), c.port != nullptr);
        if (c.port != nullptr && a.port) {
            EXPECT_EQ(*a.port, c.port);
        }
        // For "update --each --record --yes" this expects a record, the next check expects it to
        // be "--yes", and the check of a.yes above expects false: a word taken as a value is not
        // read again as an option.
        EXPECT_EQ(a.record.has_value(), c.record != nullptr);
        if (c.record != nullptr && a.record) {
            EXPECT_EQ(*a.record, c.record);
        }
    }
}

// The detail is what the error message can point at. It is the option's name without its value, as
// "--serial" for "--serial=", but the whole word for an argument that fits nowhere, as "--yes=1".
struct ErrorCase {
    std::vector<std::string> words;
    UsageError error;
    const char* detail;
};

TEST(CliArguments, UsageErrors) {
    // When two choices exclude each other, the detail names the later one: "--port 1-1 --all"
    // reports "--all", and "--all --serial A" reports "--serial". Both spellings of an option
    // count as the same one, so "--serial A --serial=B" is a repetition. A value that is absent,
    // or that looks like an option, is missing; one given as an empty word is empty.
    const ErrorCase cases[] = {
        {{}, UsageError::NoCommand, ""},
        {{"history2"}, UsageError::UnknownCommand, "history2"},
        {{"List"}, UsageError::UnknownCommand, "List"},
        {{"--json"}, UsageError::UnknownOption, "--json"},
        {{"list", "--yes"}, UsageError::OptionNotForCommand, "--yes"},
        {{"list", "--serial", "X"}, UsageError::OptionNotForCommand, "--serial"},
        {{"update", "--json"}, UsageError::JsonWithoutAll, "--json"},
        {{"update", "--each", "--json"}, UsageError::JsonWithoutAll, "--json"},
        {{"list", "--all"}, UsageError::OptionNotForCommand, "--all"},
        {{"list", "--port", "1-1"}, UsageError::OptionNotForCommand, "--port"},
        {{"update", "--port"}, UsageError::MissingValue, "--port"},
        {{"update", "--port="}, UsageError::EmptyValue, "--port"},
        {{"update", "--all", "--serial", "A"}, UsageError::ChoicesTogether, "--serial"},
        {{"update", "--port", "1-1", "--all"}, UsageError::ChoicesTogether, "--all"},
        {{"update", "--serial", "A", "--port", "1-1"}, UsageError::ChoicesTogether, "--port"},
        {{"update", "--all", "--each"}, UsageError::ChoicesTogether, "--each"},
        {{"update", "--each", "--port", "1-1"}, UsageError::ChoicesTogether, "--port"},
        {{"history", "--yes"}, UsageError::OptionNotForCommand, "--yes"},
        {{"history", "--json", "--json"}, UsageError::Repeated, "--json"},
        {{"update", "--force"}, UsageError::UnknownOption, "--force"},
        {{"update", "-y"}, UsageError::UnknownOption, "-y"},
        {{"update", "--serial"}, UsageError::MissingValue, "--serial"},
        {{"update", "--serial", "--yes"}, UsageError::MissingValue, "--serial"},
        {{"update", "--serial", "--allow-older", "--yes"}, UsageError::MissingValue, "--serial"},
        {{"update", "--serial="}, UsageError::EmptyValue, "--serial"},
        {{"update", "--serial", ""}, UsageError::EmptyValue, "--serial"},
        {{"update", "--yes", "--yes"}, UsageError::Repeated, "--yes"},
        {{"update", "--serial", "A", "--serial=B"}, UsageError::Repeated, "--serial"},
        {{"update", "--each", "--serial", "A"}, UsageError::EachWithSerial, "--serial"},
        {{"history", "--record", "r.txt"}, UsageError::OptionNotForCommand, "--record"},
        {{"list", "--record"}, UsageError::MissingValue, "--record"},
        {{"update", "--record="}, UsageError::EmptyValue, "--record"},
        {{"list", "--record", "a", "--record", "b"}, UsageError::Repeated, "--record"},
        {{"update", "now"}, UsageError::UnexpectedArgument, "now"},
        {{"list", "all"}, UsageError::UnexpectedArgument, "all"},
        {{"update", "--yes=1"}, UsageError::UnexpectedArgument, "--yes=1"},
    };
    for (const ErrorCase& c : cases) {
        std::string line;
        for (const auto& w : c.words) {
            line += w + " ";
        }
        SCOPED_TRACE(line);
        const Arguments a = ParseArguments(c.words);
        // Every usage error gives the same action, even when the command itself was valid, so a
        // caller that branches on the action can't start an update from a faulty line.
        EXPECT_EQ(a.action, Action::Invalid);
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(a.detail, c.detail);
    }
}

// The reason matters only for a failed outcome; the finished, refused and interrupted rows leave
// it at None.
struct StatusCase {
    const char* what;
    lumo::JobKind job;
    lumo::Outcome outcome;
    lumo::FailReason reason;
    // A plain number, so that renumbering the statuses in the code fails here instead of silently
    // changing what a calling script gets.
    int status;
};

TEST(CliExitStatus, OneMeaningEach) {
    using lumo::FailReason;
    using lumo::JobKind;
    using lumo::Outcome;
    // Finished is 0, refused 4 and interrupted 130 for both jobs. A failure is 3 when the adapter
    // was not found or not readable and 1 for the other reasons listed. The job does not change
    // the meaning: NoAdapter gives 3 after a search and after an update alike.
    const StatusCase cases[] = {
        {"search read the adapter", JobKind::Search, Outcome::Finished, FailReason::None, 0},
        {"update finished", JobKind::Update, Outcome::Finished, FailReason::None, 0},
        {"no adapter", JobKind::Search, Outcome::Failed, FailReason::NoAdapter, 3},
        {"adapter unreadable", JobKind::Search, Outcome::Failed, FailReason::AdapterUnreadable, 3},
        {"several adapters", JobKind::Search, Outcome::Refused, FailReason::None, 4},
        {"search interrupted", JobKind::Search, Outcome::Interrupted, FailReason::None, 130},
        {"update lost its handle", JobKind::Update, Outcome::Failed, FailReason::NoAdapter, 3},
        {"image not confirmed", JobKind::Update, Outcome::Failed, FailReason::ImageNotConfirmed, 1},
        {"record not written", JobKind::Update, Outcome::Failed, FailReason::RecordNotWritten, 1},
        {"not back after restart", JobKind::Update, Outcome::Failed, FailReason::AdapterNotBack, 1},
        {"nothing to write", JobKind::Update, Outcome::Failed, FailReason::NothingToWrite, 1},
        {"update refused", JobKind::Update, Outcome::Refused, FailReason::None, 4},
        {"update interrupted", JobKind::Update, Outcome::Interrupted, FailReason::None, 130},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh outcome for each row, with only these three fields set, so nothing carries over
        // from the row before and the status can't depend on the other fields.
        lumo::JobOutcome outcome;
        outcome.job = c.job;
        outcome.outcome = c.outcome;
        outcome.reason = c.reason;
        // The cast compares the number itself with the table, and a failure then prints two
        // numbers.
        EXPECT_EQ(static_cast<int>(lumo::cli::StatusOf(outcome)), c.status);
    }
}

} // namespace
