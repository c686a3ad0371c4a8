// Every text the window can show, in every shipped language, shown whole:
// each label and button at least as large as its text needs, inside the
// window, and the window no larger than the screen. A test-only language
// with a text far too long for any screen must make the check fail.
#include "gui_fixture.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/tokenzr.h>
#include <wx/translation.h>

namespace {

using lumo_test::WindowTest;

struct Text {
    wxString msgid;
    wxString plural; // empty unless the text has plural forms
};

// The C++ texts of the template (not the desktop entry's or AppStream's).
std::vector<Text> TemplateTexts() {
    std::ifstream in(LUMO_TEST_POT);
    std::vector<Text> texts;
    std::string line;
    bool in_code = false;
    std::string* field = nullptr;
    std::string msgid, plural;
    auto flush = [&] {
        if (in_code && !msgid.empty()) {
            texts.push_back({wxString::FromUTF8(msgid), wxString::FromUTF8(plural)});
        }
        msgid.clear();
        plural.clear();
        in_code = false;
        field = nullptr;
    };
    auto unquote = [](const std::string& quoted) {
        std::string out;
        for (size_t i = quoted.find('"') + 1; i + 1 < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 2 < quoted.size()) {
                ++i;
                out += quoted[i] == 'n' ? '\n' : quoted[i];
            } else {
                out += quoted[i];
            }
        }
        return out;
    };
    while (std::getline(in, line)) {
        if (line.rfind("#:", 0) == 0) {
            if (field != nullptr) {
                flush();
            }
            in_code = in_code || line.find(" app/") != std::string::npos ||
                      line.find(" worker/") != std::string::npos ||
                      line.find(" texts/") != std::string::npos;
        } else if (line.rfind("msgid_plural ", 0) == 0) {
            plural = unquote(line);
            field = &plural;
        } else if (line.rfind("msgid ", 0) == 0) {
            msgid = unquote(line);
            field = &msgid;
        } else if (line.rfind("msgstr", 0) == 0) {
            field = nullptr;
        } else if (line.rfind("\"", 0) == 0 && field != nullptr) {
            *field += unquote(line);
        } else if (line.empty()) {
            flush();
        }
    }
    flush();
    return texts;
}

// A format string with sample values: versions for %s, counts for numbers.
wxString Filled(wxString text, unsigned n) {
    text.Replace("%s", "V2.5.0");
    text.Replace("%u", wxString::Format("%u", n));
    text.Replace("%d", wxString::Format("%u", n));
    return text;
}

// Every form of every text in the current language.
std::vector<wxString> ShownTexts() {
    std::vector<wxString> shown;
    for (const Text& text : TemplateTexts()) {
        if (text.plural.empty()) {
            shown.push_back(Filled(wxGetTranslation(text.msgid), 1));
        } else {
            for (unsigned n : {1u, 2u, 5u, 59u, 120u}) {
                shown.push_back(Filled(wxGetTranslation(text.msgid, text.plural, n), n));
            }
        }
    }
    return shown;
}

void UseLanguage(const wxString& folder, const wxString& language) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->SetLanguage(language);
    translations->AddCatalog("lumo-update", wxLANGUAGE_ENGLISH_US);
}

class TextFitTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        const wxString language = GetParam();
        UseLanguage(language == "xx" ? LUMO_TEST_FIXTURE_CATALOGS : LUMO_TEST_CATALOGS, language);
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        wxTranslations::Set(nullptr);
    }

    // A label needs the extent of the lines it shows (its text as wrapped),
    // a button its best size.
    static wxSize Needs(wxControl* control) {
        if (!control->IsKindOf(wxCLASSINFO(wxStaticText))) {
            return control->GetBestSize();
        }
        wxClientDC dc(control);
        dc.SetFont(control->GetFont());
        return dc.GetMultiLineTextExtent(control->wxControl::GetLabel());
    }

    // What is cut when `control` shows `text`; empty when all is whole.
    wxString CutWhenShown(wxControl* control, const wxString& text) {
        control->SetLabelText(text);
        pump();
        const wxSize needed = Needs(control);
        const wxRect shown = control->GetRect();
        const wxRect client(dialog->GetClientSize());
        const wxRect screen = wxDisplay(dialog).GetGeometry();
        wxString cut;
        if (shown.width < needed.x || shown.height < needed.y) {
            cut << wxString::Format("shown %dx%d, needs %dx%d; ", shown.width, shown.height,
                                    needed.x, needed.y);
        }
        if (!client.Contains(shown)) {
            cut << "reaches out of the window; ";
        }
        if (dialog->GetSize().x > screen.width || dialog->GetSize().y > screen.height) {
            cut << wxString::Format("the window (%dx%d) is larger than the screen (%dx%d); ",
                                    dialog->GetSize().x, dialog->GetSize().y, screen.width,
                                    screen.height);
        }
        return cut.empty() ? cut : "\"" + text + "\": " + cut;
    }

    // Every text on every label and button that can show it.
    std::vector<wxString> Faults() {
        std::vector<wxString> faults;
        auto add = [&](wxControl* control, const wxString& text) {
            const wxString cut = CutWhenShown(control, text);
            if (!cut.empty()) {
                faults.push_back(control->GetClassInfo()->GetClassName() + wxString(" ") + cut);
            }
        };
        const std::vector<wxString> texts = ShownTexts();
        for (const wxString& text : texts) {
            // The readouts show their own texts; the status any.
            if (text.Contains(":") && text.length() < 40) {
                for (wxControl* readout :
                     {static_cast<wxControl*>(dialog->GetStaticTextModel()),
                      static_cast<wxControl*>(dialog->GetStaticTextVersion()),
                      static_cast<wxControl*>(dialog->GetStaticTextSerial())}) {
                    add(readout, text + " Norel QX7 Adapter LB2412345678");
                }
            }
            add(dialog->GetStaticTextStatus(), text);
        }
        // The result line, unwrapped, shows the two results only.
        add(dialog->GetStaticTextResult(), wxGetTranslation("Finished"));
        add(dialog->GetStaticTextResult(), wxGetTranslation("Update Failed"));
        add(dialog->GetBtnSearch(), wxGetTranslation("Search"));
        add(dialog->GetBtnUpdate(), wxGetTranslation("Update FW"));
        // The note and "Copy Report" show only when needed, as the window
        // shows them: after a failed update whose line was not kept.
        lumo::history::Entry failed;
        failed.kind = lumo::history::Kind::Update;
        failed.outcome = lumo::history::Outcome::Failed;
        dialog->ShowRunRecorded(failed, false, {});
        pump();
        if (!dialog->GetStaticTextNote()->IsShown() || !dialog->GetBtnCopyReport()->IsShown()) {
            faults.push_back("the note or \"Copy Report\" is not shown");
        }
        add(dialog->GetStaticTextNote(),
            wxGetTranslation("The history of searches and updates could not be saved."));
        add(dialog->GetBtnCopyReport(), wxGetTranslation("Copy Report"));
        return faults;
    }
};

TEST_P(TextFitTest, EveryTextIsShownWhole) {
    const std::vector<wxString> faults = Faults();
    for (const wxString& fault : faults) {
        ADD_FAILURE() << GetParam() << ": " << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitTest, ::testing::Values(LUMO_TEST_LANGUAGES),
                         [](const auto& info) { return std::string(info.param); });

// The check itself: a language whose status text is one word far wider than
// any screen must be reported cut.
class TextFitFixtureTest : public TextFitTest {};

TEST_P(TextFitFixtureTest, ATextTooLongForTheScreenIsReportedCut) {
    ASSERT_NE(wxGetTranslation("No Device found"), "No Device found")
        << "the test-only catalog did not load";
    const std::vector<wxString> faults = Faults();
    ASSERT_FALSE(faults.empty());
    const wxString shown = wxGetTranslation("No Device found");
    bool named = false;
    for (const wxString& fault : faults) {
        named = named || fault.StartsWith("wxStaticText \"" + shown + "\": shown");
    }
    EXPECT_TRUE(named) << faults.front();
}

INSTANTIATE_TEST_SUITE_P(TestOnlyLanguage, TextFitFixtureTest, ::testing::Values("xx"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
