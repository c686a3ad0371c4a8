/*
 * Reads the command line's words from left to right into one Arguments value and stops at the
 * first error. Help and version are looked for among all the words first, then the command is
 * checked, then each option in turn. What depends on several options together waits for Checked at
 * the end, so the options may come in any order. An error comes back as a fresh Arguments, without
 * the options read before it.
 */
#include "arguments.h"

#include <algorithm>

namespace lumo::cli {

namespace {

Arguments Invalid(UsageError error, const std::string& detail = "") {
    Arguments a;
    a.action = Action::Invalid;
    a.error = error;
    a.detail = detail;
    return a;
}

// Compares whole words, values included: "--record -h" asks for help, "--record=-h" does not.
bool IsHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

// The options each command takes.
bool Takes(const std::string& command, const std::string& option) {
    if (command == "history") {
        return option == "--json";
    }
    if (command == "list") {
        return option == "--json" || option == "--record";
    }
    // Any other command is answered as update; ParseArguments has turned unknown commands away
    // before it asks.
    return option == "--serial" || option == "--port" || option == "--allow-older" ||
           option == "--yes" || option == "--each" || option == "--all" || option == "--json" ||
           option == "--record";
}

bool TakesValue(const std::string& option) {
    return option == "--serial" || option == "--port" || option == "--record";
}

// Two lists are enough, since history's one option is in both. An option that only history takes
// would have to be added here, or it would be reported as unknown.
bool IsOption(const std::string& option) {
    return Takes("list", option) || Takes("update", option);
}

// An update chooses its adapters one way: by serial, by port, all of them
// at once, or each as it comes.
Arguments Checked(const Arguments& a, const std::vector<std::string>& seen) {
    // Stands before the count below, which would report the same words as ChoicesTogether.
    if (a.action == Action::UpdateEach && a.serial) {
        return Invalid(UsageError::EachWithSerial, "--serial");
    }
    std::vector<std::string> choices;
    for (const std::string& option : seen) {
        if (option == "--serial" || option == "--port" || option == "--all" || option == "--each") {
            choices.push_back(option);
        }
    }
    // The options are in the order typed, each once: "--port P --yes --all" leaves --port and
    // --all, and the error names --all.
    if (choices.size() > 1) {
        return Invalid(UsageError::ChoicesTogether, choices[1]);
    }
    // Refuses --json for a plain update and for --each. It can't be decided while reading, since
    // --all may follow --json.
    if (a.json && a.action != Action::UpdateAll && a.action != Action::List &&
        a.action != Action::History) {
        return Invalid(UsageError::JsonWithoutAll, "--json");
    }
    return a;
}

} // namespace

Arguments ParseArguments(const std::vector<std::string>& words) {
    // --help and --version win wherever they stand: asking is never wrong.
    if (std::any_of(words.begin(), words.end(), IsHelp)) {
        Arguments a;
        a.action = Action::Help;
        return a;
    }
    if (std::find(words.begin(), words.end(), "--version") != words.end()) {
        Arguments a;
        a.action = Action::Version;
        return a;
    }
    // Has to come before front(), which is undefined on an empty vector.
    if (words.empty()) {
        return Invalid(UsageError::NoCommand);
    }
    const std::string& command = words.front();
    if (command != "list" && command != "update" && command != "history") {
        // Searching backwards from position 0 can only match there, so this asks whether the word
        // begins with "-".
        return Invalid(command.rfind("-", 0) == 0 ? UsageError::UnknownOption
                                                  : UsageError::UnknownCommand,
                       command);
    }
    Arguments a;
    a.action = command == "list"      ? Action::List
               : command == "history" ? Action::History
                                      : Action::Update;
    std::vector<std::string> seen;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string option = words[i];
        std::optional<std::string> value;
        if (const size_t eq = option.find('=');
            option.rfind("--", 0) == 0 && eq != std::string::npos) {
            // Only the first "=" splits: "--record=a=b" gives the value "a=b". "--port=" gives an
            // empty value, which is not the same as none.
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
        }
        if (option.rfind("-", 0) != 0) {
            return Invalid(UsageError::UnexpectedArgument, option);
        }
        // Asked before Takes, so that "list --yes" is told apart from a misspelt option.
        if (!IsOption(option)) {
            return Invalid(UsageError::UnknownOption, option);
        }
        if (!Takes(command, option)) {
            return Invalid(UsageError::OptionNotForCommand, option);
        }
        if (std::find(seen.begin(), seen.end(), option) != seen.end()) {
            return Invalid(UsageError::Repeated, option);
        }
        seen.push_back(option);
        if (TakesValue(option)) {
            if (!value) {
                // "--serial --yes" is an empty $SERIAL in a script, not a
                // serial: no serial begins with "--". (A file may.)
                const bool next_is_an_option =
                    i + 1 < words.size() && words[i + 1].rfind("--", 0) == 0;
                if (i + 1 >= words.size() || (option == "--serial" && next_is_an_option)) {
                    return Invalid(UsageError::MissingValue, option);
                }
                // Steps over the value, so that the loop does not read it as an option.
                value = words[++i];
            }
            if (value->empty()) {
                return Invalid(UsageError::EmptyValue, option);
            }
            (option == "--serial" ? a.serial : option == "--port" ? a.port : a.record) = *value;
            continue;
        }
        // The detail is the whole word, as typed: "--yes=no", where option holds only "--yes".
        if (value) {
            return Invalid(UsageError::UnexpectedArgument, words[i]);
        }
        a.json = a.json || option == "--json";
        a.yes = a.yes || option == "--yes";
        a.allow_older = a.allow_older || option == "--allow-older";
        if (option == "--each") {
            a.action = Action::UpdateEach;
        }
        if (option == "--all") {
            a.action = Action::UpdateAll;
        }
    }
    return Checked(a, seen);
}

} // namespace lumo::cli
