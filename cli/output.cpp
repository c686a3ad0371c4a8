#include "output.h"

#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "text_layout.h"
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
