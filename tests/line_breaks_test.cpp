// Where the status line may break: at spaces; beside Chinese and Japanese
// characters but never before a closing mark or after an opening one;
// Korean at spaces only.
#include <gtest/gtest.h>

#include "line_breaks.h"

namespace {

struct Case {
    const char* what;
    const wchar_t* text;
    std::vector<wxString> pieces;
};

TEST(LineBreaks, PiecesAWrappedLineKeepsWhole) {
    const Case cases[] = {
        {"English at spaces",
         L"Keep it (now), please",
         {"Keep", " ", "it", " ", "(now),", " ", "please"}},
        {"Korean at spaces only, quotes kept with their word",
         L"완료하려면 '펌웨어 업데이트'를",
         {L"완료하려면", " ", L"'펌웨어", " ", L"업데이트'를"}},
        {"Japanese: brackets stay attached, a katakana word whole",
         L"「アップデート」をクリックしてください",
         {L"「アップデート」", L"を", L"クリック", L"し", L"て", L"く", L"だ", L"さ", L"い"}},
        {"Japanese: a small tsu stays with the character before it", L"なった", {L"なっ", L"た"}},
        {"Japanese full stop and a version",
         L"V2.4.0 になりました。",
         {"V2.4.0", " ", L"に", L"な", L"り", L"ま", L"し", L"た。"}},
        {"Chinese quotation marks",
         L"请点击“升级固件”完成",
         {L"请", L"点", L"击", L"“升", L"级", L"固", L"件”", L"完", L"成"}},
        {"Chinese comma",
         L"上次升级未完成，请",
         {L"上", L"次", L"升", L"级", L"未", L"完", L"成，", L"请"}},
        {"a parenthesis opened after Japanese", L"完了(V2)", {L"完", L"了", L"(V2)"}},
        {"nothing", L"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lumo::BreakablePieces(c.text), c.pieces) << c.what;
    }
}

} // namespace
