#include "output.h"

#include <cstdio>
#include <string>

#include "console.h"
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
