// The command line's lines as a terminal gets them: UTF-8, without the
// catalog's phrase breaks, which are for the window's wrapping.
#include <gtest/gtest.h>

#include "output.h"
#include "translations.h"

namespace {

const wxString kMarked = wxString::FromUTF8("アダプターの\u200B再起動を\u200B待っています：5秒");
const std::string kShown = "アダプターの再起動を待っています：5秒\n";

TEST(CliOutput, LinesWithoutPhraseBreaks) {
    ASSERT_NE(kMarked.Find(wxUniChar(lumo::kPhraseBreak)), wxNOT_FOUND);
    testing::internal::CaptureStdout();
    lumo::cli::Out(kMarked);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kShown);
    testing::internal::CaptureStderr();
    lumo::cli::Err(kMarked);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kShown);
    testing::internal::CaptureStdout();
    lumo::cli::OutPart(kMarked);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kShown.substr(0, kShown.size() - 1));
}

} // namespace
