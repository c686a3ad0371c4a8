// Lines for the user (standard output) and for errors (standard error), as
// UTF-8, whatever the locale.
#pragma once

#include <wx/string.h>

namespace lumo::cli {

void Out(const wxString& line);
void Err(const wxString& line);
// Text without a line end, flushed: a prompt, or a progress bar redrawn.
void OutPart(const wxString& text);

} // namespace lumo::cli
