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
    List,       // list [--json]
    Update,     // update [--serial SERIAL | --port PORT] [--allow-older] [--yes]
    UpdateEach, // update --each [--allow-older] [--yes]
    UpdateAll,  // update --all [--allow-older] [--yes] [--json]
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
    UsageError error = UsageError::None;
    std::string detail; // the word the error is about
};

// The arguments after the program's name.
Arguments ParseArguments(const std::vector<std::string>& words);

} // namespace lumo::cli
