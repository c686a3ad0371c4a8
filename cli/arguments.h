// The command line's words: which command, with which options. Pure, so
// that every spelling is tested alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumo::cli {

enum class Action {
    Help,
    Version,
    List,       // list [--json] [--record FILE]
    Update,     // update [--serial SERIAL | --port PORT] [--allow-older] [--yes] [--record FILE]
    UpdateEach, // update --each [--allow-older] [--yes] [--record FILE]
    UpdateAll,  // update --all [--allow-older] [--yes] [--json] [--record FILE]
    History,    // history [--json]
    Invalid,    // a usage error; `error` says what
};

// What a usage error was about, for the message (its values in `detail`).
enum class UsageError {
    None,
    NoCommand,
    UnknownCommand,
    UnknownOption,
    OptionNotForCommand,
    MissingValue,
    EmptyValue,
    Repeated,
    EachWithSerial,
    ChoicesTogether, // two of --serial, --port, --all, --each; `detail` the second
    JsonWithoutAll,  // update --json without --all
    UnexpectedArgument,
};

struct Arguments {
    Action action = Action::Invalid;
    bool json = false;
    bool yes = false;
    bool allow_older = false;
    std::optional<std::string> serial;
    std::optional<std::string> port;
    std::optional<std::string> record; // the file the adapter's session is recorded into
    UsageError error = UsageError::None;
    std::string detail; // the word the error is about
};

// The arguments after the program's name.
Arguments ParseArguments(const std::vector<std::string>& words);

} // namespace lumo::cli
