#include "line_breaks.h"

namespace lumo {

namespace {

constexpr wchar_t kSpace = L' ';

bool Among(wxUniChar c, const wchar_t* characters) {
    for (const wchar_t* p = characters; *p != L'\0'; ++p) {
        if (c == *p) {
            return true;
        }
    }
    return false;
}

// Chinese characters, kana and their punctuation, full-width forms: a line
// of Chinese may break beside each of them.
bool BreaksBeside(wxUniChar c) {
    const auto code = c.GetValue();
    return (code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFF00 && code <= 0xFFEF);
}

bool IsKana(wxUniChar c) {
    const auto code = c.GetValue();
    return code >= 0x3041 && code <= 0x30FF && code != 0x30FB; // not the middle dot
}

bool IsDigit(wxUniChar c) {
    return c >= '0' && c <= '9';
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

// Ends a clause of Japanese: a line may break after it, and after the
// closing marks that follow it ("、」").
bool EndsClause(wxUniChar c) {
    return Among(c, L"、。，．！？：；");
}

bool ClauseEndsBefore(const wxString& text, size_t at) {
    for (size_t k = at; k > 0 && ClosesOrFollows(text[k - 1]); --k) {
        if (EndsClause(text[k - 1])) {
            return true;
        }
    }
    return false;
}

// Japanese is written without spaces between words, and a line broken
// between any two characters splits words ("取り / 外した") and strands a
// kana ("ください" ending in a lone "い"). Where a word ends takes a reader
// of the language: the catalog marks it with a zero-width space.
bool WrittenInPhrases(const wxString& text) {
    for (wxUniChar c : text) {
        if (IsKana(c) || c == kPhraseBreak) {
            return true;
        }
    }
    return false;
}

// Whether a line may break between text[at - 1] and text[at]; neither is a
// space.
bool MayBreakBetween(const wxString& text, size_t at, bool phrases) {
    const wxUniChar before = text[at - 1];
    const wxUniChar after = text[at];
    if (ClosesOrFollows(after) || Opens(before)) {
        return false;
    }
    if (phrases) {
        return before == kPhraseBreak || ClauseEndsBefore(text, at);
    }
    return BreaksBeside(before) || BreaksBeside(after);
}

// A space breaks the line, except after a number: the number keeps the unit
// or word it counts ("64 Sekunden", "1 台").
bool SpaceBreaks(const wxString& text, size_t at) {
    return at == 0 || !IsDigit(text[at - 1]);
}

} // namespace

std::vector<wxString> BreakablePieces(const wxString& text) {
    const bool phrases = WrittenInPhrases(text);
    std::vector<wxString> pieces;
    wxString piece;
    auto flush = [&] {
        if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    };
    bool joined = false; // the last character was a space that keeps its neighbours together
    for (size_t at = 0; at < text.length(); ++at) {
        const wxUniChar c = text[at];
        if (c == kSpace && SpaceBreaks(text, at)) {
            flush();
            pieces.push_back(wxString(c));
            joined = false;
            continue;
        }
        if (!piece.empty() && !joined && c != kSpace && MayBreakBetween(text, at, phrases)) {
            flush();
        }
        joined = c == kSpace;
        piece += c;
    }
    flush();
    return pieces;
}

} // namespace lumo
