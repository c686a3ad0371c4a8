// Which catalog the user's languages choose: the first language the tool
// has a catalog of, by its full name or its language alone; English when
// an English one comes first or none has a catalog, so that wxWidgets' own
// catalog is not loaded in a language the tool's texts are not in.
#include <gtest/gtest.h>

#include "translations.h"

namespace {

struct Case {
    const char* what;
    std::vector<wxString> preferred;
    const char* expected; // "" for English
};

wxArrayString Shipped() {
    wxArrayString shipped;
    for (const char* name : {"de", "es", "fr", "it", "ja", "ko", "zh_CN", "zh_TW"}) {
        shipped.Add(name);
    }
    return shipped;
}

TEST(LanguageChoice, FirstLanguageWithACatalogElseEnglish) {
    const Case cases[] = {
        {"a language without a catalog", {"sv_SE", "sv"}, ""},
        {"a later language with one", {"sv_SE", "sv", "de"}, "de"},
        {"a region of a shipped language", {"de_AT"}, "de"},
        {"the region chooses the Chinese", {"zh_TW"}, "zh_TW"},
        {"the other Chinese", {"zh_CN"}, "zh_CN"},
        {"a bare zh names neither script", {"zh"}, ""},
        {"English first", {"en_GB", "de"}, ""},
        {"English as the C locale", {"en_US"}, ""},
        {"tags with hyphens", {"pt-BR", "ja-JP"}, "ja"},
        {"codeset and modifier", {"de_DE.UTF-8@euro"}, "de"},
        {"nothing preferred", {}, ""},
    };
    const wxArrayString shipped = Shipped();
    for (const Case& c : cases) {
        EXPECT_EQ(lumo::ChooseLanguage(c.preferred, shipped), c.expected) << c.what;
    }
}

TEST(LanguageChoice, NoCatalogsMeansEnglish) {
    EXPECT_EQ(lumo::ChooseLanguage({"de_DE", "de"}, wxArrayString()), "");
}

} // namespace
