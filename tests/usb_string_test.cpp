// USB strings as hidapi gives them (UTF-16 on Windows, UTF-32 elsewhere),
// as UTF-8: a table.
#include <gtest/gtest.h>

#include "search_job.h"

namespace {

TEST(UsbString, AlwaysValidUtf8) {
    const struct {
        const char* what;
        std::vector<wchar_t> units;
        std::string utf8;
    } rows[] = {
        {"ASCII", {L'L', L'B', L'1'}, "LB1"},
        {"two bytes", {0xE9}, "\xC3\xA9"},
        {"three bytes", {0x20AC}, "\xE2\x82\xAC"},
        {"a surrogate pair, as Windows gives U+1F600", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"a pair among others",
         {L'A', 0xD83D, 0xDE00, L'B'},
         "A\xF0\x9F\x98\x80"
         "B"},
        {"a lone high surrogate",
         {0xD83D, L'A'},
         "\xEF\xBF\xBD"
         "A"},
        {"a lone low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
        {"a high surrogate at the end", {L'A', 0xD83D}, "A\xEF\xBF\xBD"},
        {"two high surrogates", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"none", {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<wchar_t> text = row.units;
        text.push_back(L'\0');
        EXPECT_EQ(lumo::Utf8(text.data()), row.utf8);
    }
    EXPECT_EQ(lumo::Utf8(nullptr), "");
}

} // namespace
