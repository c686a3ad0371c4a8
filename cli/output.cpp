#include "output.h"

#include <cstdio>
#include <string>

#include "console.h"
#include "translations.h"

namespace lumo::cli {

namespace {
// A terminal wraps lines by itself: the catalog's phrase breaks, meant for
// the window's wrapping, would only reach scripts and old consoles.
std::string Shown(const wxString& text) {
    return WithoutPhraseBreaks(text).utf8_string();
}
} // namespace

void Out(const wxString& line) {
    std::fputs(Shown(line).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Err(const wxString& line) {
    std::fflush(stdout);
    std::fputs(Shown(line).c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void OutPart(const wxString& text) {
    std::fputs(Shown(text).c_str(), stdout);
    std::fflush(stdout);
}

void OutRaw(const std::string& utf8) {
    std::fputs(utf8.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Prompt(const wxString& text) {
    ShowOnTheInputsTerminal(Shown(text));
}

} // namespace lumo::cli
