// The command line's lines as a terminal gets them: UTF-8, without the
// catalog's phrase breaks, which are for the window's wrapping.
#include <gtest/gtest.h>

#include "output.h"
#include "terminal_reporter.h"
#include "text_layout.h"
#include "translations.h"

namespace {

// Two zero-width spaces mark the phrase breaks. They can't be seen in a terminal, so only a
// comparison of the exact bytes shows whether they were removed.
const wxString kMarked = wxString::FromUTF8("アダプターの\u200B再起動を\u200B待っています：5秒");
const std::string kShown = "アダプターの再起動を待っています：5秒\n";

TEST(CliOutput, LinesWithoutPhraseBreaks) {
    // Keeps the test from passing for nothing: if the catalog's break were another character,
    // kMarked would hold none to remove.
    ASSERT_NE(kMarked.Find(wxUniChar(lumo::kPhraseBreak)), wxNOT_FOUND);
    testing::internal::CaptureStdout();
    lumo::cli::Out(kMarked);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kShown);
    testing::internal::CaptureStderr();
    lumo::cli::Err(kMarked);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kShown);
    testing::internal::CaptureStdout();
    lumo::cli::OutPart(kMarked);
    // OutPart writes no line end, so the expected text is kShown without its last byte.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kShown.substr(0, kShown.size() - 1));
}

} // namespace

namespace {

using lumo::cli::BarLines;
using lumo::cli::CellsOf;
using lumo::cli::WrapToCells;

// Converts explicitly from UTF-8; wxString's implicit conversion from a char pointer goes by the
// current locale and could garble the Japanese and Korean text.
wxString U(const char* utf8) {
    return wxString::FromUTF8(utf8);
}

// The words of `lines` put together again, each line's indent and the
// breaks' blanks aside.
wxString Rejoined(const std::vector<wxString>& lines, size_t indent, bool blanks) {
    wxString words;
    for (const wxString& line : lines) {
        const wxString text = line.Mid(indent).Strip(wxString::both);
        // Only a language that breaks at blanks gets one back between lines: "one two" and "three"
        // give "one two three". Japanese lines are joined directly, since no character was dropped
        // at the break.
        words += (words.empty() || !blanks ? "" : " ") + text;
    }
    return words;
}

const char kAdvice[] = "Waiting for the adapter to restart: 71 seconds. If it was unplugged, "
                       "plug it in again, and plug in no other adapter meanwhile";
const char kAdviceJa[] =
    "アダプターの再起動を待っています：71秒。取り外した場合は、もう一度接続し、"
    "その間は他のアダプターを接続しないでください";

TEST(CliOutput, TheBarKeepsItsWordsWholeAtAnyWidth) {
    // Two of six steps done, which the bar shows as 33 %.
    const lumo::JobProgress third{2, 6, lumo::UpdateStep::Restart};
    const struct {
        const char* text;
        int columns;
        bool blanks; // the language breaks at blanks
    } rows[] = {
        {kAdvice, 79, true},    {kAdvice, 59, true},    {kAdvice, 39, true},    {kAdvice, 20, true},
        {kAdviceJa, 79, false}, {kAdviceJa, 45, false}, {kAdviceJa, 20, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.columns << " " << row.text);
        const std::vector<wxString> lines = BarLines(third, U(row.text), row.columns);
        ASSERT_FALSE(lines.empty());
        // The text starts after the percent sign and its two blanks. Later lines are expected to
        // be indented to the same column, so this one offset removes the bar from the first line
        // and the indent from the others.
        const size_t indent = static_cast<size_t>(lines[0].Find("%  ") + 3);
        EXPECT_TRUE(lines[0].Contains(" 33 %  ")) << lines[0];
        for (const wxString& line : lines) {
            // Measured in terminal cells, not characters: a Japanese character takes two, so 20
            // columns hold at most ten of them.
            EXPECT_LE(CellsOf(line), row.columns) << line;
        }
        // Put together again, the lines must give the whole text, so no word is lost, doubled or
        // cut at any width.
        EXPECT_EQ(Rejoined(lines, indent, row.blanks), U(row.text));
        for (size_t i = 1; i < lines.size(); ++i) {
            // Japanese does not start a line with a full stop or a comma; the character before
            // must move down with it.
            EXPECT_FALSE(lines[i].Mid(indent).StartsWith(U("。"))) << lines[i];
            EXPECT_FALSE(lines[i].Mid(indent).StartsWith(U("、"))) << lines[i];
        }
    }
    // Room enough: one line with the bar.
    const std::vector<wxString> wide = BarLines(third, "Restarting the adapter", 79);
    // Ends the test here if there is no line, because the next check reads the first one.
    ASSERT_EQ(wide.size(), 1u);
    // The bar has 24 places, and 33 % of them is 7.92, shown as 7 filled. Counting from the exact
    // third would give 8.
    EXPECT_TRUE(wide[0].StartsWith("[#######-----------------]  33 %  Restarting")) << wide[0];
}

TEST(CliOutput, WrapsWhereTheLanguageBreaks) {
    // "three" at 3 cells is cut into "thr" and "ee", as no blank can help. The first Japanese row
    // needs 16 cells; seven characters would fit in 14, but the full stop would then start a line,
    // so the character before it moves down too. In the Korean row the last two words need 4 + 1 +
    // 8 = 13 cells, one more than the 12 allowed, so each gets its own line. Empty text still
    // gives one empty line.
    const struct {
        const char* text;
        int cells;
        std::vector<const char*> lines;
    } rows[] = {
        {"one two three", 7, {"one two", "three"}},
        {"one two three", 3, {"one", "two", "thr", "ee"}},
        {"Seriennummer SERIAL.", 14, {"Seriennummer", "SERIAL."}},
        {"一覧表示します。", 14, {"一覧表示しま", "す。"}},
        {"「update」を実行", 8, {"「update", "」を実行"}},
        {"업데이트할 것이 없습니다", 12, {"업데이트할", "것이", "없습니다"}},
        {"", 10, {""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<wxString> expected;
        for (const char* line : row.lines) {
            expected.push_back(U(line));
        }
        // Comparing the whole vectors also catches an extra or missing line.
        EXPECT_EQ(WrapToCells(U(row.text), row.cells), expected);
    }
}

} // namespace
