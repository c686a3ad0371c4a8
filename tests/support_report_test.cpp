// The support report after a failed update: every part in its place, the
// words from the catalog in use, the values as they are.
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/translation.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "history.h"
#include "job_history.h"
#include "job_texts.h"
#include "support_report.h"

namespace {

namespace h = lumo::history;

// The failed run that the tests in this document start from; the expected texts below repeat its
// values, so a change here has to be made there too. The explicit length 8 counts the serial's
// bytes: L, B, 0xE9, quote, backslash, newline, 0x85, Z.
h::Entry FailedRun() {
    h::Entry e;
    e.time = "2026-12-16T23:59:01Z";
    e.tool_version = "2.4.0";
    e.program = h::Program::Window;
    e.platform = h::Platform::Linux;
    e.kind = h::Kind::Update;
    e.path = "/dev/hidraw3";
    // Latin-1 letters as the window shows them; a quote, a backslash, a
    // newline and a C1 control byte that must not break or hide the line.
    e.serial = std::string("LB\xe9\"\\\n\x85Z", 8);
    e.before = h::Versions{"0x0201", "2.3", "2.3.0"};
    e.after = h::Versions{"0x0202", "2.3", "2.3.0"};
    // Neither the decision nor the status shows up in the expected reports.
    e.decision = h::Decision::Full;
    e.status = h::status::kUnfinished;
    e.images = {"blfw_AesImage"};
    e.outcome = h::Outcome::Failed;
    e.step = h::step::kRestart;
    e.reason = h::reason::kAdapterDidNotReturn;
    // 41.25 s lies exactly between 41.2 and 41.3, and the expected "Took 41.3 s" needs the half
    // rounded up. A plain "%.1f" that rounds ties to even would give 41.2.
    e.milliseconds = 41250;
    return e;
}

// Twelve entries, two more than the ten lines the first test asserts, so the limit really has to
// cut. The serials LB0 to LB11 keep the entries from being identical.
std::vector<std::string> HistoryLines() {
    h::ReadResult history;
    for (int i = 0; i < 12; ++i) {
        h::Entry e = FailedRun();
        e.serial = "LB" + std::to_string(i);
        history.entries.push_back(e);
    }
    return h::LastLines(history, lumo::kSupportReportHistoryLines);
}

// Ends each line with a newline, the last one included, as the report does; no lines give an empty
// text.
wxString Joined(const std::vector<std::string>& lines) {
    wxString text;
    for (const std::string& line : lines) {
        text += wxString::FromUTF8(line) + "\n";
    }
    return text;
}

TEST(SupportReport, SaysTheToolTheAdapterTheStepWhyAndTheHistory) {
    const std::vector<std::string> lines = HistoryLines();
    ASSERT_EQ(lines.size(), 10u);
    // The letter 0xE9 is added as a code point, so the expectation does not hang on how a narrow
    // literal is converted. In the serial the quote stays, while backslash, newline and the C1
    // byte become \x5c, \x0a and \x85. Escaping the backslash itself keeps a real one apart from
    // the start of an escape.
    const wxString expected = wxString("Lumo Update support report\n"
                                       "Tool: lumo-update 2.4.0 on linux\n"
                                       "Time (UTC): 2026-12-16T23:59:01Z\n"
                                       "Update Failed\n"
                                       "Adapter: serial LB") +
                              wxUniChar(0xE9) +
                              "\"\\x5c\\x0a\\x85Z, USB path /dev/hidraw3\n"
                              "Before: bootloader 0x0201, application 2.3, firmware 2.3.0\n"
                              "After: bootloader 0x0202, application 2.3, firmware 2.3.0\n"
                              "Images written: blfw_AesImage\n"
                              "Failed at: Restarting the adapter\n"
                              "Why: The adapter was not found again after its restart\n"
                              "Took 41.3 s\n"
                              "Last lines of the history:\n" +
                              Joined(lines);
    EXPECT_EQ(lumo::SupportReport(FailedRun(), lines).utf8_string(), expected.utf8_string());
}

TEST(SupportReport, UnknownIdsAsTheyAreAndMissingValuesSaidSo) {
    h::Entry run = FailedRun();
    run.serial.clear();
    run.path.clear();
    run.before.reset();
    run.after.reset();
    run.images.clear();
    run.step = "a-step-of-a-newer-tool";
    run.reason = "";
    run.outcome = h::Outcome::Interrupted;
    const wxString report = lumo::SupportReport(run, {});
    EXPECT_NE(report.Find("\ninterrupted\n"), wxNOT_FOUND) << report;
    EXPECT_NE(report.Find("Adapter: serial (not known), USB path (not known)\n"), wxNOT_FOUND);
    EXPECT_NE(report.Find("Before: bootloader (not known), application (not known), firmware "
                          "(not known)\n"),
              wxNOT_FOUND);
    EXPECT_NE(report.Find("Images written: (none)\n"), wxNOT_FOUND);
    EXPECT_NE(report.Find("Failed at: a-step-of-a-newer-tool\n"), wxNOT_FOUND);
    EXPECT_NE(report.Find("Why: (not known)\n"), wxNOT_FOUND);
    EXPECT_TRUE(report.EndsWith("Last lines of the history:\n")) << report;

    // A damaged record: the bootloader known, the rest not, each said so.
    run.before = h::Versions{"0x0202", "", ""};
    EXPECT_NE(lumo::SupportReport(run, {}).Find(
                  "Before: bootloader 0x0202, application (not known), firmware "
                  "(not known)\n"),
              wxNOT_FOUND);
    // A newer tool's program, platform and outcome, as they are.
    run.newer_ids = {
        {"program", "lumo-update-service"}, {"platform", "macos"}, {"outcome", "cancelled"}};
    const wxString newer = lumo::SupportReport(run, {});
    EXPECT_NE(newer.Find("Tool: lumo-update-service 2.4.0 on macos\n"), wxNOT_FOUND) << newer;
    EXPECT_NE(newer.Find("\ncancelled\n"), wxNOT_FOUND) << newer;
}

// The recording a support desk asked for is named, by its file's name
// alone, before the history; a report of a run without one says nothing.
TEST(SupportReport, NamesTheRecordingOfTheSessionWhenOneWasAskedFor) {
    const std::vector<std::string> lines = HistoryLines();
    const wxString without = lumo::SupportReport(FailedRun(), lines);
    EXPECT_EQ(without.Find("ecording"), wxNOT_FOUND) << without;
    const struct {
        lumo::RecordingNote note;
        const char* line;
    } cases[] = {
        {{"lumo-session.txt", true},
         "Took 41.3 s\nRecording of the adapter's session: "
         "lumo-session.txt\nLast lines of the history:\n"},
        {{"r.txt", false},
         "Took 41.3 s\nRecording asked for, but it could not be written: "
         "r.txt\nLast lines of the history:\n"},
    };
    for (const auto& c : cases) {
        const wxString report = lumo::SupportReport(FailedRun(), lines, c.note);
        EXPECT_NE(report.Find(c.line), wxNOT_FOUND) << report;
        EXPECT_EQ(report.Length(),
                  without.Length() + wxString(c.line).Length() -
                      wxString("Took 41.3 s\nLast lines of the history:\n").Length());
    }
}

// Every id a job's outcome can put in a line (job_history.h's tables), the
// connect step it writes before any step of its own, and the command line's
// serial not found: each has words, not the id shown as it is.
TEST(SupportReport, EveryStepAndReasonTheToolWritesHasWords) {
    std::vector<std::string> steps = {h::step::kConnect};
    for (const auto& row : lumo::kHistoryStepIds) {
        steps.push_back(row.id);
    }
    std::vector<std::string> reasons = {h::reason::kSerialNotFound};
    for (const auto& row : lumo::kHistoryFailReasonIds) {
        reasons.push_back(row.id);
    }
    for (const auto& row : lumo::kHistoryRefusalIds) {
        reasons.push_back(row.id);
    }
    for (const std::string& step : steps) {
        if (!step.empty()) {
            EXPECT_NE(lumo::texts::HistoryStepText(step), wxString(step)) << step;
        }
    }
    for (const std::string& reason : reasons) {
        if (!reason.empty()) {
            EXPECT_NE(lumo::texts::HistoryReasonText(reason), wxString(reason)) << reason;
        }
    }
    EXPECT_EQ(reasons.size(),
              1 + std::size(lumo::kHistoryFailReasonIds) + std::size(lumo::kHistoryRefusalIds));
}

// Each thing a restart not confirmed can have seen reads as itself: words of
// its own, the same as the failure line's, none another's; a detail this
// tool does not know is shown after the reason's words, as it is.
TEST(SupportReport, EachRestartDetailReadsAsItsOwnCause) {
    std::set<wxString> seen;
    for (const auto& row : lumo::kHistoryRestartIds) {
        const wxString why = lumo::texts::HistoryWhyText(h::reason::kAdapterDidNotReturn, row.id);
        EXPECT_EQ(why, lumo::texts::FailureText(lumo::FailReason::AdapterNotBack, row.value))
            << row.id;
        if (row.value != lumo::RestartFailure::None &&
            row.value != lumo::RestartFailure::NotFound) {
            EXPECT_TRUE(seen.insert(why).second) << row.id << " reads as another: " << why;
        }
    }
    // The report of an adapter that ignored the request says so, never
    // that the adapter was not found.
    h::Entry run = FailedRun();
    run.detail = h::restart::kStillAnswering;
    const std::string report = lumo::SupportReport(run, {}).utf8_string();
    EXPECT_NE(report.find("Why: The adapter ignored the restart request: it kept answering on "
                          "its old connection\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("not found again"), std::string::npos) << report;
    EXPECT_EQ(lumo::texts::HistoryWhyText(h::reason::kAdapterDidNotReturn, "melted"),
              lumo::texts::HistoryReasonText(h::reason::kAdapterDidNotReturn) + ": melted");
}

// In another language every word comes from its catalog, and no value
// changes: the test language marks each text it translates.
TEST(SupportReport, InTheWindowsLanguageWithTheValuesAsTheyAre) {
    // The prefix has to be known before AddCatalog searches for the catalog file.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(LUMO_TEST_REPORT_CATALOGS);
    auto* translations = new wxTranslations;
    // Set takes ownership of the object; the pointer stays usable only until the next Set.
    wxTranslations::Set(translations);
    translations->SetLanguage("xx");
    ASSERT_TRUE(translations->AddCatalog("lumo-update", wxLANGUAGE_ENGLISH_US));
    const std::vector<std::string> lines = HistoryLines();
    const wxString report = lumo::SupportReport(FailedRun(), lines);
    // Deletes the test translations, after the report has been made with them, so that tests run
    // later get English again.
    wxTranslations::Set(nullptr);

    const wxString mark = wxString::FromUTF8("«xx» ");
    // One mark for each text looked up. The "Failed at" and "Why" lines carry two, as the label
    // and the words for the id are translated separately. The adapter line has one, since its
    // values are filled into a translated format, and the history lines have none.
    const wxString expected =
        mark + "Lumo Update support report\n" + mark + "Tool: lumo-update 2.4.0 on linux\n" + mark +
        "Time (UTC): 2026-12-16T23:59:01Z\n" + mark + "Update Failed\n" + mark +
        "Adapter: serial LB" + wxUniChar(0xE9) + "\"\\x5c\\x0a\\x85Z, USB path /dev/hidraw3\n" +
        mark + "Before: bootloader 0x0201, application 2.3, firmware 2.3.0\n" + mark +
        "After: bootloader 0x0202, application 2.3, firmware 2.3.0\n" + mark +
        "Images written: blfw_AesImage\n" + mark + "Failed at: " + mark +
        "Restarting the adapter\n" + mark + "Why: " + mark +
        "The adapter was not found again after its restart\n" + mark + "Took 41.3 s\n" + mark +
        "Last lines of the history:\n" + Joined(lines);
    EXPECT_EQ(report.utf8_string(), expected.utf8_string());
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Must live until RUN_ALL_TESTS returns, as its destructor shuts wxWidgets down.
    wxInitializer wx; // the base library only: no display
    return wx.IsOk() ? RUN_ALL_TESTS() : 1;
}
