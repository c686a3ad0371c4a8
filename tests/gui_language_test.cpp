// The window's questions in the window's language, their buttons included:
// the labels come from wxWidgets' catalog where it has the language
// (Japanese), loaded once the window is up, and from the tool's own where it
// has none (Korean).
#include "gui_fixture.h"

#include <cstdlib>

#include <wx/translation.h>

#include "translations.h"

namespace {

using lumo_test::WindowTest;

struct BoxLanguage {
    const char* language;
    const char* labels_from; // the catalog whose labels the box must carry
};

std::ostream& operator<<(std::ostream& os, const BoxLanguage& c) {
    return os << c.language;
}

const wxString kToolkitDomain = wxString::Format("wxstd-%d.%d", wxMAJOR_VERSION, wxMINOR_VERSION);

class BoxLanguageTest : public WindowTest, public ::testing::WithParamInterface<BoxLanguage> {
  protected:
    // As the program starts: its catalog, the window, then wxWidgets'.
    void SetUp() override {
        setenv("LANGUAGE", GetParam().language, 1);
        ASSERT_EQ(lumo::UseSystemLanguage(LUMO_TEST_CATALOGS), GetParam().language);
        WindowTest::SetUp();
        lumo::UseToolkitLanguage();
    }
    void TearDown() override {
        WindowTest::TearDown();
        wxTranslations::Set(nullptr);
        unsetenv("LANGUAGE");
    }
};

TEST_P(BoxLanguageTest, TheDowngradeQuestionsButtonsSpeakTheWindowsLanguage) {
    use("record=default;bundle=0x20500;serial=LB2412345678");
    search();
    ASSERT_TRUE(update_enabled());
    message_boxes.yes_no_answer = wxID_NO;
    press(dialog->GetBtnUpdate());
    pump();
    ASSERT_EQ(message_boxes.shown, 1);
    ASSERT_EQ(message_boxes.last_buttons.size(), 2u);
    const wxString domain = GetParam().labels_from == std::string("toolkit")
                                ? kToolkitDomain
                                : wxString(lumo::kCatalogDomain);
    const wxString english[] = {"&Yes", "&No"};
    for (size_t i = 0; i < 2; ++i) {
        const wxString expected = wxGetTranslation(english[i], domain);
        EXPECT_NE(expected, english[i]) << "no " << domain << " label for " << english[i];
        // As wxGTK keeps it for GTK: the access key marked by "_".
        wxString for_gtk = expected;
        for_gtk.Replace("&", "_");
        EXPECT_EQ(message_boxes.last_buttons[i], for_gtk)
            << message_boxes.last_buttons[i].ToUTF8().data() << " vs " << for_gtk.ToUTF8().data();
    }
    EXPECT_FALSE(worker_running()) << "No writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Languages, BoxLanguageTest,
                         ::testing::Values(BoxLanguage{"ja", "toolkit"}, BoxLanguage{"ko", "tool"}),
                         [](const auto& info) { return std::string(info.param.language); });

} // namespace
