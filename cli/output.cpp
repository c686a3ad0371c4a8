#include "output.h"

#include <cstdio>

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

} // namespace lumo::cli
