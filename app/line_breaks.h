// Where the status line may break when it wraps.
#pragma once

#include <wx/string.h>

#include <vector>

#include "translations.h" // kPhraseBreak

namespace lumo {

// The text in pieces that a wrapped line keeps whole: words, and the spaces
// between them (pieces of their own). A space after a number keeps the
// number with its unit ("64 Sekunden"), and a no-break space (U+00A0, the
// narrow U+202F) never breaks. Chinese breaks beside each character, Korean at spaces only.
// Japanese (a text with kana, or with a kPhraseBreak) breaks only at the
// phrase breaks its catalog marks, at spaces and after 、。！？：, never
// inside a word. Punctuation that may not begin a line (、。」) ! ?) stays
// with the piece before it, and an opening one (「 ( “) with the piece after it.
std::vector<wxString> BreakablePieces(const wxString& text);

} // namespace lumo
