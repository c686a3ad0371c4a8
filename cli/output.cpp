#include "output.h"

#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "text_layout.h"
#include "translations.h"

namespace lumo::cli {

namespace {

// Set once a write to the standard output has failed: its reader has gone
// (EPIPE, SIGPIPE being ignored) or the terminal hung up. What follows is not
// written, and the job goes on as if it were.
bool output_failed = false;

// A terminal wraps lines by itself: the catalog's phrase breaks, meant for
// the window's wrapping, would only reach scripts and old consoles.
std::string Shown(const wxString& text) {
    return WithoutPhraseBreaks(text).utf8_string();
}

// All of `bytes`, flushed; a failure is swallowed (and remembered for the
// standard output): nobody is left to tell.
void Write(std::FILE* to, const std::string& bytes) {
    if (to == stdout && output_failed) {
        return;
    }
    const bool failed = std::fputs(bytes.c_str(), to) == EOF || std::fflush(to) == EOF;
    if (failed) {
        std::clearerr(to);
        output_failed = output_failed || to == stdout;
    }
}

} // namespace

void Out(const wxString& line) {
    Write(stdout, Shown(line) + '\n');
}

void Err(const wxString& line) {
    Write(stdout, std::string());
    Write(stderr, Shown(line) + '\n');
}

namespace {

// The terminal's lines of `text`; the text as it is without a terminal.
std::vector<wxString> Wrapped(const wxString& text, int indent) {
    const int columns = OutputIsTerminal() ? TerminalColumns() : 0;
    if (columns <= indent + 1) {
        return {text};
    }
    const wxString blanks(' ', static_cast<size_t>(indent));
    std::vector<wxString> lines = WrapToCells(text, columns - 1);
    if (lines.size() > 1) {
        // The lines after the first, again, narrower by their indent.
        const wxString first = lines.front();
        const wxString rest = text.Mid(first.length()).Strip(wxString::leading);
        lines = {first};
        for (const wxString& line : WrapToCells(rest, columns - 1 - indent)) {
            lines.push_back(blanks + line);
        }
    }
    return lines;
}

} // namespace

void OutWrapped(const wxString& text, int indent) {
    for (const wxString& line : Wrapped(text, indent)) {
        Out(line);
    }
}

void ErrWrapped(const wxString& text, int indent) {
    for (const wxString& line : Wrapped(text, indent)) {
        Err(line);
    }
}

void OutPart(const wxString& text) {
    Write(stdout, Shown(text));
}

void OutRaw(const std::string& utf8) {
    Write(stdout, utf8 + '\n');
}

void Prompt(const wxString& text) {
    Write(stdout, std::string());
    ShowOnTheInputsTerminal(Shown(text));
}

bool OutputGone() {
    return output_failed || OutputClosedByReader();
}

} // namespace lumo::cli
