/*
 * Measures text in terminal cells, and wraps, pads or cuts it to a given width. WrapToCells has
 * Pieces split the text wherever MayBreakBetween allows, then fills each line with pieces while
 * they fit. A piece too wide for an empty line is cut with FitToColumns. The widths all come from
 * CellsOf, so wrapping, padding and cutting agree on what fits.
 */
#include "text_layout.h"

namespace lumo::cli {

namespace {

bool InRange(unsigned long v, unsigned long first, unsigned long last) {
    return v >= first && v <= last;
}

unsigned long CodeOf(wxUniChar c) {
    return static_cast<unsigned long>(c.GetValue());
}

bool IsSpace(wxUniChar c) {
    return c == ' ' || c == '\t';
}

// Chinese and Japanese break between their characters; Korean, like the
// Latin scripts, between words.
bool BreaksBetweenCharacters(wxUniChar c) {
    const unsigned long v = CodeOf(c);
    return InRange(v, 0x2E80, 0x2FFF) || InRange(v, 0x3000, 0x30FF) || InRange(v, 0x3400, 0x4DBF) ||
           InRange(v, 0x4E00, 0x9FFF) || InRange(v, 0xF900, 0xFAFF) || InRange(v, 0xFF00, 0xFF60);
}

// Marks a line must not start with, or end with (kinsoku).
bool NeverStartsALine(wxUniChar c) {
    static const wxString marks = wxString::FromUTF8(
        "、。，．・：；？！）」』】〕〉》ーぁぃぅぇぉっゃゅょァィゥェォッャュョ々…,.:;?!)");
    return marks.Find(c) != wxNOT_FOUND;
}

bool NeverEndsALine(wxUniChar c) {
    static const wxString marks = wxString::FromUTF8("（「『【〔〈《(");
    return marks.Find(c) != wxNOT_FOUND;
}

bool MayBreakBetween(wxUniChar before, wxUniChar after) {
    // A run of blanks stays with the piece before it, where it can be trimmed once the line ends
    // there.
    if (IsSpace(after)) {
        return false;
    }
    if (IsSpace(before)) {
        return true;
    }
    // One such character on either side is enough: a Latin word may be parted from a Chinese
    // character beside it, unless a mark forbids it.
    return (BreaksBetweenCharacters(before) || BreaksBetweenCharacters(after)) &&
           !NeverStartsALine(after) && !NeverEndsALine(before);
}

// The pieces a line may end after, each with the blanks that follow it.
std::vector<wxString> Pieces(const wxString& text) {
    std::vector<wxString> pieces;
    wxString piece;
    wxUniChar before = ' ';
    for (const wxUniChar c : text) {
        // "ab cd" becomes "ab " and "cd": the break is found only on reaching the "c", after the
        // blank has joined its piece.
        if (!piece.empty() && MayBreakBetween(before, c)) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += c;
        before = c;
    }
    if (!piece.empty()) {
        pieces.push_back(piece);
    }
    return pieces;
}

wxString WithoutTrailingBlanks(wxString text) {
    while (!text.empty() && IsSpace(text.Last())) {
        text.RemoveLast();
    }
    return text;
}

} // namespace

int CellsOf(wxUniChar c) {
    const unsigned long v = CodeOf(c);
    // Hangul syllables (0xAC00 to 0xD7A3) take two cells although they do not break like Chinese;
    // half-width katakana, from 0xFF61 on, take one.
    return InRange(v, 0x1100, 0x115F) || InRange(v, 0x2E80, 0xA4CF) || InRange(v, 0xAC00, 0xD7A3) ||
                   InRange(v, 0xF900, 0xFAFF) || InRange(v, 0xFE30, 0xFE4F) ||
                   InRange(v, 0xFF00, 0xFF60) || InRange(v, 0xFFE0, 0xFFE6)
               ? 2
               : 1;
}

int CellsOf(const wxString& text) {
    int cells = 0;
    for (const wxUniChar c : text) {
        cells += CellsOf(c);
    }
    return cells;
}

std::vector<wxString> WrapToCells(const wxString& text, int cells) {
    if (cells <= 0) {
        return {text};
    }
    std::vector<wxString> lines;
    wxString line;
    for (wxString piece : Pieces(text)) {
        // Blanks at the end of the piece do not count, those already in the line do. With 5 cells
        // "ab " and "cd " share a line; with 4, "ab" is pushed and "cd " starts the next.
        if (!line.empty() && CellsOf(line + WithoutTrailingBlanks(piece)) > cells) {
            lines.push_back(WithoutTrailingBlanks(line));
            line.clear();
        }
        // A piece wider than a whole line: cut where the line is full.
        while (line.empty() && CellsOf(WithoutTrailingBlanks(piece)) > cells) {
            const wxString head = FitToColumns(piece, cells);
            lines.push_back(head);
            piece = piece.Mid(head.length());
        }
        line += piece;
    }
    // Empty text has no pieces but still gives one empty line.
    if (!line.empty() || lines.empty()) {
        lines.push_back(WithoutTrailingBlanks(line));
    }
    return lines;
}

wxString PadToCells(const wxString& text, int cells) {
    const int used = CellsOf(text);
    // Text already too wide comes back whole, not cut, so the difference cast here is positive.
    return used >= cells ? text : text + wxString(' ', static_cast<size_t>(cells - used));
}

wxString FitToColumns(const wxString& text, int columns) {
    if (columns <= 0) {
        return text;
    }
    wxString out;
    int used = 0;
    for (const wxUniChar c : text) {
        used += CellsOf(c);
        // A wide character that would straddle the limit is left out whole: three of them cut to 5
        // columns leave two, 4 cells wide.
        if (used > columns) {
            break;
        }
        out += c;
    }
    return out;
}

} // namespace lumo::cli
