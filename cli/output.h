// Lines for the user (standard output) and for errors (standard error), as
// UTF-8, whatever the locale. A write that fails (a reader gone) is no error
// of the program's: it is swallowed, and the run goes on.
#pragma once

#include <string>

#include <wx/string.h>

namespace lumo::cli {

void Out(const wxString& line);
void Err(const wxString& line);
// Sentences for a person: on a terminal, wrapped to its width where the
// language breaks lines (continued after `indent` blanks); elsewhere one
// line, as a script reads it.
void OutWrapped(const wxString& text, int indent = 0);
void ErrWrapped(const wxString& text, int indent = 0);
// Text without a line end, flushed: a progress bar redrawn.
void OutPart(const wxString& text);
// Machine output (--json) as its bytes: never through the text path, which
// leaves out the catalog's phrase breaks.
void OutRaw(const std::string& utf8);
// A question, where the user sees it: on the terminal its answer is read
// from (ShowOnTheInputsTerminal).
void Prompt(const wxString& text);

// Whether the standard output's reader has gone: a write failed (the
// failure itself is swallowed), or the pipe says so.
bool OutputGone();

} // namespace lumo::cli
