// The user's language: the tool's catalog and wxWidgets' own, both in the
// language the system prefers, or English when no catalog of it exists.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <vector>

namespace lumo {

// The gettext domain of the tool's texts: <lang>/LC_MESSAGES/lumo-update.mo.
extern const char kCatalogDomain[];

// The folder that holds the catalogs (<folder>/<lang>/LC_MESSAGES/...),
// found from the executable's own folder through one build-time constant.
wxString CatalogFolder();

// Chooses the language as other programs choose theirs (on Linux LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG; on Windows the user's display language),
// takes the first one with a catalog of the tool in `folder`, and makes the
// tool's texts and wxWidgets' own follow it. Sets no C locale, so a locale
// that the system has not generated changes nothing and warns nobody, and
// numbers are formatted as in English. Returns the language chosen, or an
// empty text for English. Call once, before the window is built.
wxString UseSystemLanguage(const wxString& folder = CatalogFolder());

// Makes wxWidgets' own texts (message box buttons, stock labels) follow the
// language UseSystemLanguage chose. Its catalog is some 2,500 texts, none of
// which the window shows before a message box can open: loading it once the
// window is up keeps it out of the start-up.
void UseToolkitLanguage();

// The first of the user's languages, most wanted first ("de_AT", "sv",
// "pt-BR"), that `available` (catalog folder names: "de", "zh_TW") holds,
// itself or by its language alone; empty for English, when an English one
// comes first or none is available.
wxString ChooseLanguage(const std::vector<wxString>& preferred, const wxArrayString& available);

// Marks in a catalog's text where a line of Japanese may break: a zero-width
// space. The window breaks its lines there; no front end shows them (GTK
// draws nothing for one, Windows' fonts a box).
constexpr wchar_t kPhraseBreak = L'\u200B';
wxString WithoutPhraseBreaks(wxString text);

} // namespace lumo
