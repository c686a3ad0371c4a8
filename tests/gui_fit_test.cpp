// Every text the window can show, in every shipped language, shown whole:
// each label and button at least as large as its text needs, inside the
// window, and the window no larger than the screen; the status broken into
// lines only where the language allows. A test-only language with a text far
// too long for any screen must make the check fail. And the window grows
// for a text that needs only more lines or only more width, and when the
// window system gives it less than its texts need.
#include "gui_fixture.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/tokenzr.h>
#include <wx/translation.h>

#include "line_breaks.h"
#include "x_window_system.h"

namespace {

using lumo_test::WindowTest;
using lumo_test::XWindowSystem;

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

// A format string with sample values: `value` for %s, counts for numbers.
wxString Filled(wxString text, unsigned n, const wxString& value = "V2.5.0") {
    text.Replace("%s", value);
    text.Replace("%u", wxString::Format("%u", n));
    text.Replace("%d", wxString::Format("%u", n));
    return text;
}

// Every form of a text in the current language.
std::vector<wxString> Forms(const Text& text, const wxString& value = "V2.5.0") {
    if (text.plural.empty()) {
        return {Filled(wxGetTranslation(text.msgid), 1, value)};
    }
    std::vector<wxString> forms;
    for (unsigned n : {1u, 2u, 5u, 59u, 64u, 120u}) {
        forms.push_back(Filled(wxGetTranslation(text.msgid, text.plural, n), n, value));
    }
    return forms;
}

// Texts the window shows elsewhere than in its labels: the title, the
// message boxes, the hidden options, the buttons (checked on their own).
const char* const kNotInLabels[] = {
    "Firmware Update",
    "%s Firmware Update Tools %s",
    "The adapter has newer firmware (%s) than this tool carries (%s). Install the older "
    "firmware?",
    "The adapter has a newer bootloader (%s) than the one this tool installs (%s). Install the "
    "older bootloader?",
    "Can't create the thread!",
    "System Informations was corrupted, need to update again",
    "Force App Update",
    "Force Bootloader Update",
    "Do USB Test",
    "Search",
    "Update FW",
};

// The texts of each line of device information, with the longest values it
// shows: the product name, a version, a serial of the record's 16 bytes.
enum class Readout { Model, Version, Serial };
const std::map<wxString, Readout> kReadoutTexts = {
    {"Model :", Readout::Model},        {"Model    :", Readout::Model},
    {"Model    : %s", Readout::Model},  {"Version:", Readout::Version},
    {"Version  :", Readout::Version},   {"Version  : %s", Readout::Version},
    {"Serial:", Readout::Serial},       {"Serail ID:", Readout::Serial},
    {"Serail ID: %s", Readout::Serial}, {"Serial ID: %s", Readout::Serial},
};
const std::map<Readout, wxString> kReadoutValues = {
    {Readout::Model, "Norel QX7 Adapter"},
    {Readout::Version, "V2.4.0"},
    {Readout::Serial, "LB24123456789012"},
};

bool IsKana(wxUniChar c) {
    return c.GetValue() >= 0x3041 && c.GetValue() <= 0x30FF && c.GetValue() != 0x30FB;
}

bool IsDigit(wxUniChar c) {
    return c >= '0' && c <= '9';
}

// The marks that end a clause of Japanese, and those that close one.
bool EndsClause(wxUniChar c) {
    return wxString(L"、。，．！？：；").Find(c) != wxNOT_FOUND;
}
bool Closes(wxUniChar c) {
    return wxString(L"」』）】〕〉》”’").Find(c) != wxNOT_FOUND;
}

// The no-break spaces: French writes the narrow one before ";", "?" and "!".
bool IsNoBreakSpace(wxUniChar c) {
    return c == 0xA0 || c == 0x202F;
}

// Where the status, set to `text`, shows a line broken where it must not
// be: at a no-break space, between a number and the unit after it, and in
// Japanese anywhere but at a phrase break of the catalog, a space or the end
// of a clause; or a Japanese last line that is a lone kana; or a phrase
// break shown. Empty when none.
wxString BadBreaks(const wxString& text, const wxString& shown) {
    const bool japanese = std::any_of(text.begin(), text.end(), IsKana);
    wxString bad;
    size_t at = 0; // in text
    size_t line_start = 0;
    for (size_t j = 0; j < shown.length(); ++j) {
        if (shown[j] != '\n') {
            while (at < text.length() && text[at] == lumo::kPhraseBreak &&
                   shown[j] != lumo::kPhraseBreak) {
                ++at; // the window shows no phrase breaks
            }
            if (at >= text.length() || text[at] != shown[j]) {
                return "the status shows another text: \"" + shown + "\"";
            }
            ++at;
            continue;
        }
        if (at < text.length() && text[at] == lumo::kPhraseBreak) {
            ++at; // the line broke at a phrase break it does not show
        }
        const size_t end = at; // the line ends before text[end]
        while (at < text.length() && text[at] == ' ') {
            ++at;
        }
        const bool at_space = at > end;
        const wxString where =
            "\"" + text.Mid(line_start, end - line_start) + "\" / \"" + text.Mid(at, 8) + "\"";
        const wxUniChar last = end > 0 ? text[end - 1] : wxUniChar(' ');
        if (IsNoBreakSpace(last) || (at < text.length() && IsNoBreakSpace(text[at]))) {
            bad << "broken at a no-break space: " << where << "; ";
        }
        if (at_space && IsDigit(last)) {
            bad << "a number and its unit split: " << where << "; ";
        }
        size_t k = end;
        while (k > line_start && Closes(text[k - 1])) {
            --k;
        }
        const bool clause_end = k > line_start && EndsClause(text[k - 1]);
        if (japanese && !at_space && last != lumo::kPhraseBreak && !clause_end) {
            bad << "Japanese broken inside a phrase: " << where << "; ";
        }
        line_start = at;
    }
    if (shown.Find(lumo::kPhraseBreak) != wxNOT_FOUND) {
        bad << "a phrase break shown (Windows' fonts draw a box for it); ";
    }
    wxString last_line = text.Mid(line_start);
    while (!last_line.empty() && (EndsClause(last_line.Last()) || Closes(last_line.Last()))) {
        last_line.RemoveLast();
    }
    if (japanese && line_start > 0 && last_line.length() == 1 && IsKana(last_line[0])) {
        bad << "a lone kana on the last line: \"" << text.Mid(line_start) << "\"; ";
    }
    return bad;
}

void UseLanguage(const wxString& folder, const wxString& language) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->SetLanguage(language);
    translations->AddCatalog("lumo-update", wxLANGUAGE_ENGLISH_US);
}

// What of `control`, showing `text`, is cut: smaller than the text needs,
// or out of the window; and a window larger than the screen. Empty when all
// is whole.
wxString CutNow(wxDialog* dialog, wxControl* control, const wxString& text) {
    // A label needs the extent of the lines it shows (its text as wrapped),
    // a button its best size.
    wxSize needed = control->GetBestSize();
    if (control->IsKindOf(wxCLASSINFO(wxStaticText))) {
        wxClientDC dc(control);
        dc.SetFont(control->GetFont());
        needed = dc.GetMultiLineTextExtent(control->wxControl::GetLabel());
    }
    const wxRect shown = control->GetRect();
    const wxRect client(dialog->GetClientSize());
    const wxRect screen = wxDisplay(dialog).GetGeometry();
    wxString cut;
    if (shown.width < needed.x || shown.height < needed.y) {
        cut << wxString::Format("shown %dx%d, needs %dx%d; ", shown.width, shown.height, needed.x,
                                needed.y);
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

    // What is cut when `control` shows `text`, and for the labels that wrap
    // (the status, the note) where their lines break badly; empty when all
    // is whole.
    wxString CutWhenShown(wxControl* control, const wxString& text) {
        control->SetLabelText(text);
        pump();
        wxString cut = CutNow(dialog, control, text);
        if (control == dialog->GetStaticTextStatus() || control == dialog->GetStaticTextNote()) {
            const wxString bad =
                BadBreaks(wxControl::EscapeMnemonics(text), control->wxControl::GetLabel());
            if (!bad.empty()) {
                cut << (cut.empty() ? "\"" + text + "\": " : "") << bad;
            }
        }
        return cut;
    }

    wxControl* ReadoutLabel(Readout readout) {
        switch (readout) {
        case Readout::Model:
            return dialog->GetStaticTextModel();
        case Readout::Version:
            return dialog->GetStaticTextVersion();
        case Readout::Serial:
            break;
        }
        return dialog->GetStaticTextSerial();
    }

    // Every text on every label and button that shows it.
    std::vector<wxString> Faults() {
        std::vector<wxString> faults;
        auto add = [&](wxControl* control, const wxString& text) {
            const wxString cut = CutWhenShown(control, text);
            if (!cut.empty()) {
                faults.push_back(control->GetClassInfo()->GetClassName() + wxString(" ") + cut);
            }
        };
        const std::vector<Text> texts = TemplateTexts();
        std::vector<wxString> listed(std::begin(kNotInLabels), std::end(kNotInLabels));
        for (const auto& readout : kReadoutTexts) {
            listed.push_back(readout.first);
        }
        for (const wxString& msgid : listed) {
            if (std::none_of(texts.begin(), texts.end(),
                             [&](const Text& t) { return t.msgid == msgid; })) {
                faults.push_back("\"" + msgid + "\" is no longer a text of the sources");
            }
        }
        for (const Text& text : texts) {
            const auto readout = kReadoutTexts.find(text.msgid);
            if (readout != kReadoutTexts.end()) {
                for (const wxString& form : Forms(text, kReadoutValues.at(readout->second))) {
                    add(ReadoutLabel(readout->second), form);
                }
            } else if (std::find(std::begin(kNotInLabels), std::end(kNotInLabels), text.msgid) ==
                       std::end(kNotInLabels)) {
                for (const wxString& form : Forms(text)) {
                    add(dialog->GetStaticTextStatus(), form);
                }
            }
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

// The check of the line breaks, fed breaks it must refuse and breaks it must
// let pass ("|" is the catalog's phrase break).
TEST(LineBreakCheck, NamesEachBadBreak) {
    struct Case {
        const wchar_t* text;
        const wchar_t* shown;
        const char* says; // empty: no fault
    };
    const Case cases[] = {
        {L"Warten: 64\u00A0Sekunden", L"Warten: 64\u00A0\nSekunden", "no-break space"},
        {L"Warten: 64 Sekunden", L"Warten: 64\nSekunden", "a number and its unit split"},
        {L"Warten: 64 Sekunden", L"Warten:\n64 Sekunden", ""},
        {L"取り外した|場合は", L"取り\n外した|場合は", "Japanese broken inside a phrase"},
        {L"取り外した|場合は", L"取り外した|\n場合は", "a phrase break shown"},
        {L"取り外した|場合は", L"取り外した\n場合は", ""},
        {L"取り外した|場合は", L"取り\n外した場合は", "Japanese broken inside a phrase"},
        {L"à jour\u202F; cliquez", L"à jour\u202F\n; cliquez", "no-break space"},
        {L"完了しました。「検索」を", L"完了しました。\n「検索」を", ""},
        {L"その間、」他の", L"その間、」\n他の", ""},
        {L"接続して|くださ|い", L"接続して|くださ|\nい", "a lone kana on the last line"},
        {L"接続して|くださ|い。", L"接続して|くださ|\nい。", "a lone kana on the last line"},
        {L"Keep it plugged", L"Keep it\nunplugged", "another text"},
    };
    for (const Case& c : cases) {
        wxString text(c.text), shown(c.shown);
        text.Replace("|", wxString(lumo::kPhraseBreak));
        shown.Replace("|", wxString(lumo::kPhraseBreak));
        const wxString bad = BadBreaks(text, shown);
        if (*c.says == '\0') {
            EXPECT_TRUE(bad.empty()) << shown << ": " << bad;
        } else {
            EXPECT_TRUE(bad.Contains(c.says)) << shown << ": " << bad;
        }
    }
}

// Every label, the gauge and the buttons inside the window and whole.
std::vector<wxString> WindowFaults(MainDialog* dialog) {
    std::vector<wxString> faults;
    for (wxControl* control : {static_cast<wxControl*>(dialog->GetStaticTextModel()),
                               static_cast<wxControl*>(dialog->GetStaticTextVersion()),
                               static_cast<wxControl*>(dialog->GetStaticTextSerial()),
                               static_cast<wxControl*>(dialog->GetStaticTextStatus()),
                               static_cast<wxControl*>(dialog->GetStaticTextResult()),
                               static_cast<wxControl*>(dialog->GetGaugeProgress()),
                               static_cast<wxControl*>(dialog->GetBtnSearch()),
                               static_cast<wxControl*>(dialog->GetBtnUpdate())}) {
        const wxString cut = CutNow(dialog, control, control->GetLabelText());
        if (!cut.empty()) {
            faults.push_back(control->GetClassInfo()->GetClassName() + wxString(" ") + cut);
        }
    }
    return faults;
}

class WindowGrowthTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        before = dialog->GetSize();
    }
    // `start`, then `word` as often as it takes to be at least `width`
    // pixels wide in the font of `label`.
    static wxString TextOfWidth(wxControl* label, wxString start, const wxString& word, int width) {
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        while (dc.GetTextExtent(start).x < width) {
            start << word;
        }
        return start;
    }
    wxSize before;
};

// A status that wraps to two lines more than the window has room for, each
// line narrower than the status: the window grows in height only.
TEST_F(WindowGrowthTest, GrowsForATextThatNeedsOnlyMoreLines) {
    wxStaticText* status = dialog->GetStaticTextStatus();
    const int line_height = status->GetTextExtent("Wg").y;
    const int lines = dialog->GetClientSize().y / line_height + 2;
    status->SetLabelText(TextOfWidth(status, "Waiting", " a bit", lines * status->GetSize().x));
    pump();
    EXPECT_EQ(dialog->GetSize().x, before.x) << "the text needs no more width";
    EXPECT_GT(dialog->GetSize().y, before.y);
    for (const wxString& fault : WindowFaults(dialog)) {
        ADD_FAILURE() << fault;
    }
}

// A line of device information somewhat wider than its column, on one
// line: the window grows in width only.
TEST_F(WindowGrowthTest, GrowsForATextThatNeedsOnlyMoreWidth) {
    wxStaticText* model = dialog->GetStaticTextModel();
    const int column = model->GetContainingSizer()->GetSize().x;
    model->SetLabelText(TextOfWidth(model, "Model    : Norel QX7 Adapter", " Q", column + 40));
    pump();
    EXPECT_GT(dialog->GetSize().x, before.x);
    EXPECT_EQ(dialog->GetSize().y, before.y) << "the text needs no more lines";
    for (const wxString& fault : WindowFaults(dialog)) {
        ADD_FAILURE() << fault;
    }
}

// Words that must stay on one line at the end of a line of the status: a
// count and its unit, with the no-break space the catalogs write or a plain
// space, and a word and the quotation marks no-break spaces keep with it.
// The line breaks before them.
TEST_F(WindowGrowthTest, TheStatusBreaksNeitherAtANoBreakSpaceNorBetweenACountAndItsUnit) {
    wxStaticText* status = dialog->GetStaticTextStatus();
    for (const wchar_t* tail : {L"64\u00A0Sekunden", L"64 Sekunden", L"«\u00A0Rechercher\u00A0»"}) {
        const wxString first = wxString(tail).BeforeFirst(' ').BeforeFirst(wxUniChar(0xA0));
        const int room = status->GetSize().x - status->GetTextExtent(" " + first).x - 2;
        wxString text = TextOfWidth(status, "Warten", " auf", room);
        text.RemoveLast(4); // the last word made it wider than the room
        text << " " << tail;
        status->SetLabelText(text);
        pump();
        const wxString shown = status->wxControl::GetLabel();
        EXPECT_TRUE(shown.EndsWith("\n" + wxString(tail))) << shown;
        const wxString bad = BadBreaks(text, shown);
        EXPECT_TRUE(bad.empty()) << bad;
    }
}

// GTK lays a window out at each size the X server reports. Under load the
// answer to an earlier size request can come after the window has asked
// for more (seen as a Korean status cut at 192 DPI), and a window manager
// or the user may make the window smaller. Here the window system reports a
// size smaller than the texts need: the window must ask again at once and
// show every text whole, not lay them out cut until the next text changes.
TEST_F(WindowGrowthTest, GrowsAgainWhenTheWindowSystemGivesItLessThanItsTextsNeed) {
    XWindowSystem x;
    ASSERT_TRUE(x.connected());
    unsigned long window = 0;
    ASSERT_TRUE(pump_until([&] {
        window = x.own_window();
        return window != 0 && x.geometry(window).GetSize() == dialog->GetSize();
    })) << "the window is not on the X server at its size";
    const wxSize needed = dialog->GetSizer()->ComputeFittingWindowSize(dialog);
    ASSERT_TRUE(WindowFaults(dialog).empty());

    std::vector<wxSize> reported;
    dialog->Bind(wxEVT_SIZE, [&](wxSizeEvent& event) {
        reported.push_back(event.GetSize());
        event.Skip();
    });
    const wxSize less(needed.x, needed.y - 60);
    x.report_size(window, less);
    ASSERT_TRUE(pump_until([&] {
        return std::find(reported.begin(), reported.end(), less) != reported.end();
    })) << "the window never heard of its smaller size";
    const wxSize after = dialog->GetSize();
    const std::vector<wxString> faults = WindowFaults(dialog);

    // What the X server really has, for the rest of the test's life.
    x.report_size(window, x.geometry(window).GetSize());
    pump();

    EXPECT_GE(after.x, needed.x);
    EXPECT_GE(after.y, needed.y);
    for (const wxString& fault : faults) {
        ADD_FAILURE() << fault;
    }
}

} // namespace
