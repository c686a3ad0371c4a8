// wxWidgets' own texts follow the window's language: above all a message
// box's buttons, which the window labels with wxWidgets' stock labels. Where
// wxWidgets has a catalog of the language, UseToolkitLanguage loads it and
// its labels are the ones shown; where it has none (Korean), the tool's own
// catalog carries the three labels a box of the tool can have.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/stockitem.h>
#include <wx/translation.h>

#include "translations.h"

// Lets failed expectations show texts as texts.
inline void PrintTo(const wxString& text, std::ostream* os) {
    *os << '"' << text.ToUTF8().data() << '"';
}

namespace {

// What wxWidgets' own catalog, if loaded, makes of `text`: it goes by its
// version's name ("wxstd-3.2", as installed on Linux) or by the plain one.
wxString ToolkitTranslation(const wxString& text) {
    const wxString domains[] = {wxString::Format("wxstd-%d.%d", wxMAJOR_VERSION, wxMINOR_VERSION),
                                "wxstd"};
    for (const wxString& domain : domains) {
        const wxString translated = wxGetTranslation(text, domain);
        if (translated != text) {
            return translated;
        }
    }
    return text;
}

class ToolkitLanguage : public ::testing::Test {
  protected:
    // The tool's start-up in `language`: its catalog first, the window's,
    // then wxWidgets' own once the window is up.
    static void Start(const char* language) {
        setenv("LANGUAGE", language, 1);
        ASSERT_EQ(lumo::UseSystemLanguage(LUMO_TEST_CATALOGS), language);
        lumo::UseToolkitLanguage();
    }
    void TearDown() override {
        wxTranslations::Set(nullptr);
        unsetenv("LANGUAGE");
    }
};

struct Button {
    wxWindowID id;
    const char* english;
};
const Button kButtons[] = {{wxID_YES, "&Yes"}, {wxID_NO, "&No"}, {wxID_OK, "&OK"}};

// German and Japanese: wxWidgets has catalogs of both (Debian's
// wx3.2-i18n), and after the start-up its own labels are those a box
// shows, not English.
TEST_F(ToolkitLanguage, LoadsTheToolkitsCatalogInTheWindowsLanguage) {
    for (const char* language : {"de", "ja"}) {
        SCOPED_TRACE(language);
        Start(language);
        for (const wxString english : {"&Yes", "&No"}) {
            EXPECT_NE(ToolkitTranslation(english), english)
                << "wxWidgets' catalog is not loaded in " << language;
        }
        for (const Button& button : kButtons) {
            const wxString toolkits = ToolkitTranslation(button.english);
            if (toolkits != button.english) {
                EXPECT_EQ(wxGetStockLabel(button.id), toolkits) << button.english;
            }
        }
        TearDown();
    }
}

// Korean: wxWidgets has no catalog of it; the tool's catalog gives the
// labels.
TEST_F(ToolkitLanguage, KoreanBoxesTakeTheLabelsFromTheToolsCatalog) {
    Start("ko");
    EXPECT_EQ(ToolkitTranslation("&Yes"), "&Yes") << "wxWidgets has a Korean catalog now";
    for (const Button& button : kButtons) {
        const wxString label = wxGetStockLabel(button.id);
        EXPECT_NE(label, wxString(button.english));
        EXPECT_EQ(label, wxGetTranslation(button.english, lumo::kCatalogDomain));
    }
    EXPECT_EQ(wxGetStockLabel(wxID_YES), wxString::FromUTF8("예(&Y)"));
}

// Every shipped language: Yes is never left in English, whichever catalog
// gives it, and each label keeps an access key. (No and OK may well be
// the same words in a language: "No" in Spanish, "OK" in German.)
TEST_F(ToolkitLanguage, NoLanguageLeavesYesInEnglish) {
    for (const std::string& language : std::vector<std::string>{LUMO_TEST_LANGUAGES}) {
        SCOPED_TRACE(language);
        Start(language.c_str());
        EXPECT_NE(wxGetStockLabel(wxID_YES), wxString("&Yes"));
        for (const Button& button : kButtons) {
            EXPECT_NE(wxGetStockLabel(button.id).Find('&'), wxNOT_FOUND) << button.english;
        }
        TearDown();
    }
}

// English: nothing to load, English labels.
TEST_F(ToolkitLanguage, EnglishKeepsTheToolkitsEnglish) {
    setenv("LANGUAGE", "en", 1);
    EXPECT_EQ(lumo::UseSystemLanguage(LUMO_TEST_CATALOGS), "");
    lumo::UseToolkitLanguage();
    EXPECT_EQ(ToolkitTranslation("&Yes"), "&Yes");
    EXPECT_EQ(wxGetStockLabel(wxID_YES), "&Yes");
}

} // namespace

// wxWidgets' base, no window: the catalogs are found from the program's
// path, which only a started wxWidgets knows.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        fprintf(stderr, "cannot start wxWidgets\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
