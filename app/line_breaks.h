// Where the status line may break when it wraps.
#pragma once

#include <wx/string.h>

#include <vector>

namespace lumo {

// The text in pieces that a wrapped line keeps whole: words, the spaces
// between them (pieces of their own), and single Chinese and Japanese
// characters, which are written without spaces between words. Korean is
// written with spaces and breaks only there; a run of katakana is a word. Punctuation that may not
// begin a line (、。」) ! ?) stays with the piece before it, and an opening one (「 ( “) with the
// piece after it.
std::vector<wxString> BreakablePieces(const wxString& text);

} // namespace lumo
