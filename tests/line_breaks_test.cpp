// Where the status line may break: at spaces, but never between a number
// and its unit nor at a no-break space; Chinese beside each character but
// never before a closing mark or after an opening one; Korean at spaces
// only; Japanese only at the phrase breaks its catalog marks, at spaces and
// after the marks that end a clause.
#include <gtest/gtest.h>

#include "line_breaks.h"

// Shows failed expectations' texts as texts.
inline void PrintTo(const wxString& text, std::ostream* os) {
    *os << '"' << text.utf8_string() << '"';
}

namespace {

// The catalog's phrase break, written visibly in the cases below.
wxString Marked(const wchar_t* text) {
    wxString marked(text);
    marked.Replace("|", wxString(lumo::kPhraseBreak));
    return marked;
}

struct Case {
    const char* what;
    const wchar_t* text; // "|" stands for the catalog's phrase break
    std::vector<const wchar_t*> pieces;
};

TEST(LineBreaks, PiecesAWrappedLineKeepsWhole) {
    const Case cases[] = {
        {"English at spaces",
         L"Keep it (now), please",
         {L"Keep", L" ", L"it", L" ", L"(now),", L" ", L"please"}},
        {"a number keeps its unit",
         L"restart: 64 seconds. If",
         {L"restart:", L" ", L"64 seconds.", L" ", L"If"}},
        {"a version keeps the word after it",
         L"use V2.0.0 Firmware",
         {L"use", L" ", L"V2.0.0 Firmware"}},
        {"a number at the end", L"count 64", {L"count", L" ", L"64"}},
        {"never at a no-break space",
         L"Neustart: 64\u00A0Sekunden",
         {L"Neustart:", L" ", L"64\u00A0Sekunden"}},
        {"no-break space before French punctuation",
         L"redémarrage\u00A0: 64\u00A0secondes",
         {L"redémarrage\u00A0:", L" ", L"64\u00A0secondes"}},
        {"never at a narrow no-break space",
         L"à jour\u202F; cliquez sur «\u00A0Rechercher\u00A0»",
         {L"à", L" ", L"jour\u202F;", L" ", L"cliquez", L" ", L"sur", L" ",
          L"«\u00A0Rechercher\u00A0»"}},
        {"Korean at spaces only, quotes kept with their word",
         L"완료하려면 '펌웨어 업데이트'를",
         {L"완료하려면", L" ", L"'펌웨어", L" ", L"업데이트'를"}},
        {"Korean count and unit", L"기다리는 중: 64초", {L"기다리는", L" ", L"중:", L" ", L"64초"}},
        {"Japanese: only where the catalog marks a phrase, never inside a word",
         L"取り外した|場合は|もう一度|接続してください",
         {L"取り外した|", L"場合は|", L"もう一度|", L"接続してください"}},
        {"Japanese without marks: whole", L"取り外した場合は", {L"取り外した場合は"}},
        {"Japanese after the end of a clause, the bracket kept with its word",
         L"完了していません。「アップデート」を|クリック",
         {L"完了していません。", L"「アップデート」を|", L"クリック"}},
        {"Japanese: a comma then a closing bracket stay together",
         L"その間、」他の",
         {L"その間、」", L"他の"}},
        {"Japanese: a number keeps its counter",
         L"見つかりました。1 台だけ|接続",
         {L"見つかりました。", L"1 台だけ|", L"接続"}},
        {"Japanese: a count and its unit", L"待っています：64秒", {L"待っています：", L"64秒"}},
        {"Japanese: a version and a space",
         L"ファームウェアは V2.4.0 に|なりました",
         {L"ファームウェアは", L" ", L"V2.4.0 に|", L"なりました"}},
        {"Japanese: small kana never start a piece", L"な|っ|た", {L"な|っ|", L"た"}},
        {"Chinese quotation marks",
         L"请点击“升级固件”完成",
         {L"请", L"点", L"击", L"“升", L"级", L"固", L"件”", L"完", L"成"}},
        {"Chinese comma",
         L"上次升级未完成，请",
         {L"上", L"次", L"升", L"级", L"未", L"完", L"成，", L"请"}},
        {"a parenthesis opened after Chinese", L"完了(V2)", {L"完", L"了", L"(V2)"}},
        {"nothing", L"", {}},
    };
    for (const Case& c : cases) {
        std::vector<wxString> expected;
        for (const wchar_t* piece : c.pieces) {
            expected.push_back(Marked(piece));
        }
        EXPECT_EQ(lumo::BreakablePieces(Marked(c.text)), expected) << c.what;
    }
}

// The pieces are the text: nothing lost, nothing added.
TEST(LineBreaks, PiecesMakeTheText) {
    for (const wchar_t* text : {L"アダプターの|再起動を|待っています：64秒。取り外した|場合は|"
                                L"もう一度|接続してください。",
                                L"Warten auf den Neustart: 64\u00A0Sekunden",
                                L"上次升级未完成，请点击“升级固件”", L"  two  spaces "}) {
        wxString joined;
        for (const wxString& piece : lumo::BreakablePieces(Marked(text))) {
            joined += piece;
        }
        EXPECT_EQ(joined, Marked(text));
    }
}

} // namespace
