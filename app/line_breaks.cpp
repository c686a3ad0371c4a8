#include "line_breaks.h"

namespace lumo {

namespace {

// Chinese characters, kana and their punctuation, full-width forms: a line
// may break beside each of them.
bool BreaksBeside(wxUniChar c) {
    const auto code = c.GetValue();
    return (code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFF00 && code <= 0xFFEF);
}

bool Among(wxUniChar c, const wchar_t* characters) {
    for (const wchar_t* p = characters; *p != L'\0'; ++p) {
        if (c == *p) {
            return true;
        }
    }
    return false;
}

// Katakana, in which loanwords are written: a run of it stays whole
// ("アップデート"), as the word it is.
bool IsKatakana(wxUniChar c) {
    const auto code = c.GetValue();
    return code >= 0x30A0 && code <= 0x30FF;
}

// May not begin a line: closing marks, and the small kana and the
// prolonged sound mark, which belong to the character before them.
bool ClosesOrFollows(wxUniChar c) {
    return Among(c, L",.;:!?)]}%、。，．・：；！？）］｝」』】〕〉》”’ー々ぁぃぅぇぉっゃゅょゎ"
                    L"ァィゥェォッャュョヮヵヶ");
}

// May not end a line.
bool Opens(wxUniChar c) {
    return Among(c, L"([{（［｛「『【〔〈《“‘");
}

} // namespace

std::vector<wxString> BreakablePieces(const wxString& text) {
    std::vector<wxString> pieces;
    wxString piece;
    bool may_break_after = false; // the piece ends with a character a line may break after
    auto flush = [&] {
        if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
        may_break_after = false;
    };
    for (wxUniChar c : text) {
        if (c == ' ') {
            flush();
            pieces.push_back(wxString(c));
        } else if (!piece.empty() &&
                   (ClosesOrFollows(c) || (IsKatakana(c) && IsKatakana(piece.Last())))) {
            piece += c;
            may_break_after = may_break_after || BreaksBeside(c);
        } else {
            const bool opened = !piece.empty() && Opens(piece.Last());
            if (may_break_after && !opened) {
                flush();
            } else if (BreaksBeside(c) && !opened && !piece.empty()) {
                flush();
            }
            piece += c;
            may_break_after = BreaksBeside(c) || (may_break_after && Opens(c));
        }
    }
    flush();
    return pieces;
}

} // namespace lumo
