#include "translations.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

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

wxString UseSystemLanguage(const wxString& folder) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
    auto* translations = new wxTranslations; // owned by wx from Set() on
    wxTranslations::Set(translations);
    // One language for both catalogs, chosen by the tool's: wxWidgets has
    // catalogs of languages the tool lacks, and a window half in one
    // language and half in another helps nobody.
    wxString language = translations->GetBestTranslation(kCatalogDomain, wxLANGUAGE_ENGLISH_US);
    if (language.empty() || language.StartsWith("en")) {
        translations->SetLanguage(wxLANGUAGE_ENGLISH_US);
        return wxString();
    }
    translations->SetLanguage(language);
    translations->AddStdCatalog();
    translations->AddCatalog(kCatalogDomain, wxLANGUAGE_ENGLISH_US);
    return language;
}

} // namespace lumo
