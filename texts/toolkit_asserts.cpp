#include "toolkit_asserts.h"

#include <cstdio>
#include <cstdlib>

#include <wx/debug.h>
#include <wx/string.h>

#ifndef LUMO_TOOLKIT_ASSERTS
#error "LUMO_TOOLKIT_ASSERTS comes from texts/CMakeLists.txt"
#endif

namespace {

void PrintAndAbort(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
    std::fprintf(
        stderr, "wxWidgets assertion failed at %s:%d in %s: %s (%s)\n",
        static_cast<const char*>(file.utf8_str()), line, static_cast<const char*>(func.utf8_str()),
        static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(msg.utf8_str()));
    std::fflush(stderr);
    std::abort();
}

} // namespace

void lumo::SetToolkitAssertions() {
    wxSetAssertHandler(LUMO_TOOLKIT_ASSERTS ? PrintAndAbort : nullptr);
}
