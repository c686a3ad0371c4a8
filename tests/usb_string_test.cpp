// USB strings as hidapi gives them (UTF-16 on Windows, UTF-32 elsewhere),
// as UTF-8: a table.
#include <gtest/gtest.h>

#include "search_job.h"
#include "sim_fixture.h"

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

namespace {

class UsbStringListed : public lumo_test::SimTest {};

// The simulated adapter gives its USB serial as hidapi does on the platform
// (a pair where wchar_t has 16 bits): listed, it is the scenario's UTF-8.
TEST_F(UsbStringListed, AsTheScenarioWroteIt) {
    const std::string serial = "LB\xE2\x80\x8B"
                               "01\xF0\x9F\x98\x80\xC3\xA9";
    use("record=default;usb_serial=" + serial);
    const std::vector<lumo::ListedAdapter> listed = lumo::ListAdapters();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].usb_serial, serial);
}

} // namespace
