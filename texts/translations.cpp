#include "translations.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>
#include <wx/utils.h>

#ifndef LUMO_CATALOG_FOLDER_FROM_EXE
#error "LUMO_CATALOG_FOLDER_FROM_EXE comes from app/CMakeLists.txt"
#endif

namespace lumo {

const char kCatalogDomain[] = "lumo-update";

wxString CatalogFolder() {
    const wxString program_folder =
        wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    wxFileName catalogs =
        wxFileName::DirName(program_folder + wxFILE_SEP_PATH + LUMO_CATALOG_FOLDER_FROM_EXE);
    catalogs.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return catalogs.GetPath();
}

namespace {

// The language UseSystemLanguage chose, empty for English; the GUI thread's.
wxString chosenLanguage;

// The labels wxWidgets gives a message box's buttons (wxGetStockLabel), in
// the tool's catalog too: wxWidgets looks a text up in every catalog loaded,
// its own first, and has none of some languages the tool has (Korean), whose
// boxes would otherwise say Yes and No.
[[maybe_unused]] const char* const kBoxButtonLabels[] = {
    // TRANSLATORS: a button of a message box; "&" marks its access key, as
    // in German "&Ja"; Chinese, Japanese and Korean add it in brackets:
    // "(&Y)".
    wxTRANSLATE("&Yes"),
    // TRANSLATORS: a button of a message box; "&" marks its access key.
    wxTRANSLATE("&No"),
    // TRANSLATORS: a button of a message box; "&" marks its access key.
    wxTRANSLATE("&OK"),
};

// "de_AT.UTF-8@euro" and "de-AT" as "de_AT".
wxString CatalogName(const wxString& language) {
    wxString name = language.BeforeFirst('.').BeforeFirst('@');
    name.Replace("-", "_");
    return name;
}

// Those of the user's languages, by full name or language alone, that the
// tool has a catalog of in `folder`. Looks for these few files only: asking
// wxWidgets for every catalog it could find lists every folder of the
// system's locale folder, which costs every start, English too, some ms.
wxArrayString CatalogsAmong(const std::vector<wxString>& preferred, const wxString& folder) {
    wxArrayString found;
    for (const wxString& wanted : preferred) {
        const wxString name = CatalogName(wanted);
        for (const wxString& candidate : {name, name.BeforeFirst('_')}) {
            const wxString file = folder + wxFILE_SEP_PATH + candidate + wxFILE_SEP_PATH +
                                  "LC_MESSAGES" + wxFILE_SEP_PATH + kCatalogDomain + ".mo";
            if (!candidate.empty() && found.Index(candidate) == wxNOT_FOUND &&
                wxFileName::FileExists(file)) {
                found.Add(candidate);
            }
        }
    }
    return found;
}

// The user's languages, most wanted first. wxWidgets puts the locale's
// language before those of LANGUAGE; gettext, and so every other program,
// takes LANGUAGE's first, and so does the tool.
std::vector<wxString> PreferredLanguages() {
    std::vector<wxString> preferred;
    wxString list;
    if (wxGetEnv("LANGUAGE", &list)) {
        for (const wxString& language : wxSplit(list, ':')) {
            if (!language.empty()) {
                preferred.push_back(language);
            }
        }
    }
    const wxVector<wxString> system = wxUILocale::GetPreferredUILanguages();
    preferred.insert(preferred.end(), system.begin(), system.end());
    // Where the system keeps no list of display languages (Wine answers
    // GetUserPreferredUILanguages with none), its one language stands in.
    const int language = wxUILocale::GetSystemLanguage();
    if (system.empty() && language != wxLANGUAGE_UNKNOWN && language != wxLANGUAGE_DEFAULT) {
        preferred.push_back(wxUILocale::GetLanguageCanonicalName(language));
    }
    return preferred;
}

} // namespace

wxString ChooseLanguage(const std::vector<wxString>& preferred, const wxArrayString& available) {
    for (const wxString& wanted : preferred) {
        const wxString name = CatalogName(wanted);
        const wxString language_only = name.BeforeFirst('_');
        if (language_only == "en") {
            return wxString();
        }
        for (const wxString& candidate : {name, language_only}) {
            if (!candidate.empty() && available.Index(candidate) != wxNOT_FOUND) {
                return candidate;
            }
        }
    }
    return wxString();
}

wxString UseSystemLanguage(const wxString& folder) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
    auto* translations = new wxTranslations; // owned by wx from Set() on
    wxTranslations::Set(translations);
    // One language for both catalogs, chosen by the tool's: wxWidgets has
    // catalogs of languages the tool lacks, and a window half in one
    // language and half in another helps nobody. wxWidgets' own choice
    // (GetBestTranslation) will not do: on Linux it is the locale's
    // language whether the tool has a catalog of it or not, so Swedish
    // would bring wxWidgets' Swedish texts ("Search" is one of them) into
    // an English window.
    const std::vector<wxString> preferred = PreferredLanguages();
    const wxString language = ChooseLanguage(preferred, CatalogsAmong(preferred, folder));
    chosenLanguage = language;
    if (language.empty()) {
        translations->SetLanguage(wxLANGUAGE_ENGLISH_US);
        return wxString();
    }
    translations->SetLanguage(language);
    translations->AddCatalog(kCatalogDomain, wxLANGUAGE_ENGLISH_US);
    return language;
}

void UseToolkitLanguage() {
    // English needs no catalog: the toolkit's texts are English already.
    wxTranslations* translations = wxTranslations::Get();
    if (translations != nullptr && !chosenLanguage.empty()) {
        translations->AddStdCatalog();
    }
}

wxString WithoutPhraseBreaks(wxString text) {
    text.Replace(wxString(kPhraseBreak), wxString());
    return text;
}

} // namespace lumo
