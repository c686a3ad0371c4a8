// Lines for the user (standard output) and for errors (standard error), as
// UTF-8, whatever the locale.
#pragma once

#include <string>

#include <wx/string.h>

namespace lumo::cli {

void Out(const wxString& line);
void Err(const wxString& line);
// Text without a line end, flushed: a progress bar redrawn.
void OutPart(const wxString& text);
// Machine output (--json) as its bytes: never through the text path, which
// leaves out the catalog's phrase breaks.
void OutRaw(const std::string& utf8);
// A question, where the user sees it: on the terminal its answer is read
// from (ShowOnTheInputsTerminal).
void Prompt(const wxString& text);

} // namespace lumo::cli
