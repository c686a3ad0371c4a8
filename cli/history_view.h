// The `history` command's forms of the history: its --json, and the values
// of each text line ready for the words (cli/history_command.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "history.h"

namespace lumo::cli {

// --json: {"entries":[{...},...],"skipped":[{"file":..,"line":..,"why":..,"detail":..},...]},
// each entry as in the file, without its check. No newline at the end.
std::string ToJson(const history::ReadResult& result);

// The text form, one line per entry: values ready to print, and ids
// (kind, outcome, step, reason, status) for the front end to put into words.
struct Summary {
    std::string time;
    std::string program; // its id: "lumo-update-cli"
    history::Kind kind = history::Kind::Search;
    // A newer tool's kind or outcome, which this one has no words for: shown
    // as it is (empty for the known ones).
    std::string newer_kind;
    std::string newer_outcome;
    std::string serial; // printable: bytes outside printable ASCII and '\' as \xNN
    std::string before; // bundle, or empty
    std::string after;  // bundle, or empty
    history::Outcome outcome = history::Outcome::Found;
    std::string step;
    std::string reason;
    std::string detail; // what was seen (history::restart::), or empty
    std::string status;
    std::uint64_t milliseconds = 0;
};
Summary Summarize(const history::Entry& entry);
std::string PrintableSerial(const std::string& serial);

} // namespace lumo::cli
