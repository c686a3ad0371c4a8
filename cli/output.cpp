#include "output.h"

#include <cstdio>

#include "console.h"

namespace lumo::cli {

void Out(const wxString& line) {
    std::fputs(line.utf8_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Err(const wxString& line) {
    std::fflush(stdout);
    std::fputs(line.utf8_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void OutPart(const wxString& text) {
    std::fputs(text.utf8_str(), stdout);
    std::fflush(stdout);
}

void Prompt(const wxString& text) {
    std::FILE* to = OutputIsTerminal() ? stdout : stderr;
    std::fflush(stdout);
    std::fputs(text.utf8_str(), to);
    std::fflush(to);
}

} // namespace lumo::cli
