// Lines for the user (standard output) and for errors (standard error), as
// UTF-8, whatever the locale.
#pragma once

#include <wx/string.h>

namespace lumo::cli {

void Out(const wxString& line);
void Err(const wxString& line);
// Text without a line end, flushed: a progress bar redrawn.
void OutPart(const wxString& text);
// A question, where the user sees it: on the standard output when that is
// a terminal, else on the standard error (the output may go to a file).
void Prompt(const wxString& text);

} // namespace lumo::cli
