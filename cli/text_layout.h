// Text laid out in a terminal's cells: East Asian wide characters take two,
// lines wrap at spaces, and between the characters of Chinese and Japanese
// (never before a closing mark or after an opening one).
#pragma once

#include <vector>

#include <wx/string.h>

namespace lumo::cli {

int CellsOf(wxUniChar c);
int CellsOf(const wxString& text);

// `text` in lines of at most `cells` cells each, broken where the language
// allows; a word wider than a line is cut. 0 or less: one line, uncut.
std::vector<wxString> WrapToCells(const wxString& text, int cells);

// `text` with blanks after it up to `cells` cells.
wxString PadToCells(const wxString& text, int cells);

// `text` cut to `columns` terminal cells; 0: uncut.
wxString FitToColumns(const wxString& text, int columns);

} // namespace lumo::cli
