// The window's history: one line per search and per update, with the right
// fields; a failed update's step and reason; a history that cannot be
// written never in the way of an update, and said once; the support report
// offered after a failed update only, and on the clipboard as shown.
#include "gui_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

namespace {

namespace h = lumo::history;
using lumo_test::WindowTest;

// Both images to write, on an adapter whose record carries a serial.
constexpr const char* kBothImages = "boot=0x0201;record=default;app_ver=0x0203;serial=LB2412345678";
const wxString kNotKept = "The history of searches and updates could not be saved.";

// The readers shared by the tests below. They ask the fixture's current window and history file at
// each call, so a value kept from one call serves as a snapshot to compare with a later one.
class HistoryTest : public WindowTest {
  protected:
    // Reads the file anew at each call. A line that cannot be read fails the test even when the
    // readable ones are as expected. The check is an EXPECT because gtest's ASSERT macros return
    // without a value and so cannot stand in a function that returns one.
    std::vector<h::Entry> entries() {
        const h::ReadResult read = history();
        EXPECT_TRUE(read.skipped.empty()) << read.skipped.size() << " lines skipped";
        return read.entries;
    }
    // IsShown gives the control's own flag, whether or not the window around it is on the screen.
    bool note_shown() const { return dialog->GetStaticTextNote()->IsShown(); }
    wxString note() const { return dialog->GetStaticTextNote()->GetLabelText(); }
    bool copy_report_shown() const { return dialog->GetBtnCopyReport()->IsShown(); }
};

// The other tests read the history through the state folder, so their results mean something only
// while the window writes to the same path.
TEST_F(HistoryTest, TheWindowWritesWhereTheStateFolderSays) {
    EXPECT_EQ(dialog->HistoryPath(), state.history_path());
}

TEST_F(HistoryTest, ASearchAndAnUpdateEachAddOneLineWithTheirFields) {
    use(kBothImages);
    search();
    std::vector<h::Entry> lines = entries();
    ASSERT_EQ(lines.size(), 1u);
    // A copy, not a reference: `lines` is assigned again after the update, and this entry is
    // compared with the new contents there.
    const h::Entry found = lines[0];
    EXPECT_EQ(found.kind, h::Kind::Search);
    EXPECT_EQ(found.program, h::Program::Window);
    EXPECT_EQ(found.platform, h::ThisPlatform());
    EXPECT_EQ(found.tool_version, "2.4.0");
    EXPECT_EQ(found.outcome, h::Outcome::Found);
    EXPECT_FALSE(found.path.empty());
    EXPECT_EQ(found.serial, "LB2412345678");
    ASSERT_TRUE(found.before.has_value());
    // The versions are in the order bootloader, application, firmware. The scenario's
    // app_ver=0x0203 is kept as "2.3", while boot=0x0201 keeps its hexadecimal form. The firmware
    // is already 2.4.0 although both images are older, which is why the status offers to update
    // again and the decision is still Full.
    EXPECT_EQ(*found.before, (h::Versions{"0x0201", "2.3", "2.4.0"}));
    // A search writes nothing to the adapter, so it has no versions to give for afterwards and,
    // below, no images.
    EXPECT_FALSE(found.after.has_value());
    EXPECT_EQ(found.decision, h::Decision::Full);
    EXPECT_EQ(found.status, h::status::kNewestUpdateAgain);
    EXPECT_TRUE(found.images.empty());
    EXPECT_EQ(found.time.size(), 20u) << found.time;

    update();
    ASSERT_EQ(result(), "Finished");
    lines = entries();
    ASSERT_EQ(lines.size(), 2u);
    // Compares the whole entry, so the update must add its line without rewriting or completing
    // the earlier one.
    EXPECT_EQ(lines[0], found) << "the search's line stays as it was";
    const h::Entry& updated = lines[1];
    EXPECT_EQ(updated.kind, h::Kind::Update);
    EXPECT_EQ(updated.program, h::Program::Window);
    EXPECT_EQ(updated.outcome, h::Outcome::Finished);
    // Where the update ended: the node the adapter came back as after its
    // restart, not the one the search found.
    EXPECT_EQ(updated.path, found.path + "@1");
    EXPECT_EQ(updated.serial, "LB2412345678");
    EXPECT_EQ(updated.before, found.before);
    ASSERT_TRUE(updated.after.has_value());
    // The bootloader goes from 0x0201 to 0x0202 and the application from 2.3 to 2.4; the firmware
    // version was 2.4.0 before and stays so.
    EXPECT_EQ(*updated.after, (h::Versions{"0x0202", "2.4", "2.4.0"}));
    EXPECT_EQ(updated.decision, h::Decision::Full);
    // The order counts: the bootloader image is written first, the application image after the
    // restart.
    EXPECT_EQ(updated.images, (std::vector<std::string>{"blfw_AesImage", "fw_AesImage"}));
    EXPECT_TRUE(updated.step.empty());
    EXPECT_TRUE(updated.reason.empty());
    // The restart alone waits 2 s of the job's clock.
    EXPECT_GE(updated.milliseconds, 2000u);
    EXPECT_FALSE(note_shown()) << "a history that was kept says nothing";
    EXPECT_FALSE(copy_report_shown());
}

TEST_F(HistoryTest, ASearchThatFindsNothingOrTooMuchIsALineToo) {
    use("adapters=0");
    search();
    // The bare "adapter" item starts a second adapter, with the serial OTHER. The search then
    // refuses to choose between the two, which is an outcome of its own and not the same as
    // finding none.
    use("boot=0x0201;record=default;adapter;serial=OTHER");
    search();
    const std::vector<h::Entry> lines = entries();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].outcome, h::Outcome::NotFound);
    EXPECT_TRUE(lines[0].path.empty());
    EXPECT_FALSE(lines[0].before.has_value());
    EXPECT_EQ(lines[1].outcome, h::Outcome::Refused);
    EXPECT_EQ(lines[1].reason, h::reason::kSeveralAdapters);
}

// One way for an update to fail: the scenario that brings it about, then the step, the reason and
// the images the history line must give. `images` holds only what was written before the failure,
// so it is empty when the first image itself is refused.
struct Failure {
    const char* what;
    std::string scenario;
    const char* step;
    const char* reason;
    std::vector<std::string> images;
};

TEST_F(HistoryTest, AFailedUpdatesLineNamesItsStepAndReason) {
    const std::string both = kBothImages;
    // Leads to an update of the application image alone, so its failures list no bootloader image
    // and involve no restart.
    const std::string app = "record=default;bundle=0x20300;app_ver=0x0203";
    // The rows follow the order of an update's steps. Two of them differ only in the end of the
    // fault: "eeprom_data:fail" stops the first record write, before the restart, while
    // "eeprom_data:fail:1" lets that one pass and stops the next, after the restart.
    const Failure failures[] = {
        {"bootloader image",
         both + ";fault=fw_data:fail:10",
         h::step::kBootloaderImage,
         h::reason::kImageNotAccepted,
         {}},
        {"pre-reboot record",
         both + ";fault=eeprom_data:fail",
         h::step::kPreRebootRecord,
         h::reason::kRecordNotWritten,
         {"blfw_AesImage"}},
        {"restart",
         both + ";no_return",
         h::step::kRestart,
         h::reason::kAdapterDidNotReturn,
         {"blfw_AesImage"}},
        {"post-reboot record",
         both + ";fault=eeprom_data:fail:1",
         h::step::kPostRebootRecord,
         h::reason::kRecordNotWritten,
         {"blfw_AesImage"}},
        {"application image",
         app + ";bad_checksum",
         h::step::kApplicationImage,
         h::reason::kImageNotAccepted,
         {}},
        {"application record",
         app + ";fault=eeprom_data:fail",
         h::step::kApplicationRecord,
         h::reason::kRecordNotWritten,
         {"fw_AesImage"}},
    };
    // The rows share one window and one history, so lines add up: 2 after the first row, 4 after
    // the second, 12 after the sixth.
    size_t count = 0;
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        use(f.scenario);
        search();
        // Stops here with the status if the search did not allow an update; otherwise the row
        // would fail later for a less clear reason.
        ASSERT_TRUE(update_enabled()) << status();
        update();
        ASSERT_EQ(result(), "Update Failed");
        const std::vector<h::Entry> lines = entries();
        ASSERT_EQ(lines.size(), count + 2) << "one line for the search, one for the update";
        count = lines.size();
        const h::Entry& failed = lines.back();
        EXPECT_EQ(failed.kind, h::Kind::Update);
        EXPECT_EQ(failed.outcome, h::Outcome::Failed);
        EXPECT_EQ(failed.step, f.step);
        EXPECT_EQ(failed.reason, f.reason);
        EXPECT_EQ(failed.images, f.images);
        // Holds for each row, also where an image was already written: a failed update claims no
        // resulting versions.
        EXPECT_FALSE(failed.after.has_value());
    }
}

// Where the history cannot be: a file where its folder should be, or a
// folder where the file should be (either stops root too).
struct Unwritable {
    const char* what;
    // Puts the obstacle in the state folder. It runs once the window is open and before the first
    // search, which is the first action to write a line.
    std::function<void(const std::string& state_folder)> make;
};

const Unwritable kUnwritable[] = {
    {"a file where the folder should be",
     [](const std::string& folder) { std::ofstream(folder + "/lumo-update") << "x"; }},
    {"a folder where the file should be",
     [](const std::string& folder) {
         mkdir((folder + "/lumo-update").c_str(), 0700);
         mkdir((folder + "/lumo-update/history.jsonl").c_str(), 0700);
     }},
};

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenNeverStopsAnUpdateAndIsSaidOnce) {
    for (const Unwritable& u : kUnwritable) {
        SCOPED_TRACE(u.what);
        // Closes the fixture's window and opens another for each case, since a window that has
        // already shown its note could not prove that the first lost line brings it up.
        TearDown();
        SetUp();
        u.make(state.path());
        use(kBothImages);
        EXPECT_FALSE(note_shown());
        search();
        ASSERT_TRUE(update_enabled()) << status();
        EXPECT_TRUE(note_shown()) << "the first line not kept is said";
        EXPECT_EQ(note(), kNotKept);
        update();
        EXPECT_EQ(result(), "Finished");
        EXPECT_EQ(status(), "The adapter now has firmware V2.4.0");
        // The restart lies between the two images, so one reboot shows the update went through its
        // full course without a history.
        EXPECT_EQ(sim::reboots(), 1);
        // A later failure is not said again: still the one note, no box.
        use(std::string(kBothImages) + ";fault=eeprom_data:fail");
        search();
        update();
        EXPECT_EQ(result(), "Update Failed");
        EXPECT_TRUE(note_shown());
        EXPECT_EQ(note(), kNotKept);
        EXPECT_EQ(message_boxes.shown, 0);
        // Two searches and two updates have run in this case, and none of their four lines may
        // have reached the file.
        EXPECT_TRUE(history().entries.empty());
        // The report still tells the run the history could not keep.
        EXPECT_TRUE(copy_report_shown());
        EXPECT_NE(
            dialog->SupportReportText().Find("Failed at: Writing the record before the restart"),
            wxNOT_FOUND);
    }
}

// Started with LUMO_RECORD, the window records the session into that file
// (all of it, until the window is gone), and its report names the file,
// without its folder.
TEST_F(HistoryTest, TheWindowRecordsWhenAskedAndItsReportNamesTheRecording) {
    const std::string path = state.path() + "/support-recording.txt";
    // The fixture has already opened a window without the variable, so that one is closed and
    // another opened while LUMO_RECORD is set.
    TearDown();
    setenv("LUMO_RECORD", path.c_str(), 1);
    SetUp();
    unsetenv("LUMO_RECORD"); // read once, when the window opens
    use(std::string(kBothImages) + ";fault=eeprom_data:fail");
    search();
    update();
    ASSERT_EQ(result(), "Update Failed");
    const wxString report = dialog->SupportReportText();
    EXPECT_NE(report.Find("\nRecording of the adapter's session: support-recording.txt\n"),
              wxNOT_FOUND)
        << report;
    EXPECT_EQ(report.Find(wxString::FromUTF8(state.path())), wxNOT_FOUND) << report;
    // The recording gets its last lines when its window closes, so it is read only after this. The
    // SetUp that follows gives the fixture a window again, for its own TearDown and for the last
    // check.
    TearDown();
    SetUp();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Guards the indexing below, and asks for far more than the opening and closing lines, so the
    // session between them must be there too.
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines.front(),
              "lumo-update-recording 1 program=lumo-update version=2.4.0 platform=linux");
    EXPECT_NE(lines[1].find(" init result=0"), std::string::npos) << lines[1];
    EXPECT_NE(lines[lines.size() - 2].find(" exit result=0"), std::string::npos);
    EXPECT_NE(lines.back().find(" end"), std::string::npos) << lines.back();
    // Without its first letter the word matches both "Recording" and "recording".
    EXPECT_EQ(dialog->SupportReportText().Find("ecording"), wxNOT_FOUND)
        << "a window started without LUMO_RECORD records nothing";
}

// The locker opens the clipboard and closes it again when the function returns. If it cannot be
// opened or holds no text, the answer is a phrase no report equals, so the comparison fails and
// shows why.
wxString ClipboardText() {
    wxClipboardLocker clipboard;
    wxTextDataObject text;
    if (!clipboard || !wxTheClipboard->GetData(text)) {
        return "(nothing on the clipboard)";
    }
    return text.GetText();
}

TEST_F(HistoryTest, CopyReportComesAfterAFailedUpdateOnlyAndCopiesItsReport) {
    use(kBothImages);
    search();
    EXPECT_FALSE(copy_report_shown()) << "not after a search";
    update();
    ASSERT_EQ(result(), "Finished");
    EXPECT_FALSE(copy_report_shown()) << "not after a finished update";

    // Fails after the bootloader image is written and before the application image, so the report
    // has both an image to list and a step to name.
    use(std::string(kBothImages) + ";fault=eeprom_data:fail");
    search();
    update();
    ASSERT_EQ(result(), "Update Failed");
    ASSERT_TRUE(copy_report_shown());
    EXPECT_TRUE(dialog->GetBtnCopyReport()->IsEnabled());
    // Taken before the button is pressed, so the clipboard is compared with the report as it stood
    // then.
    const wxString report = dialog->SupportReportText();
    // Most parts end in a line break, which pins the end of the line as well; the adapter's line
    // stops before its USB path, whose value is not fixed here.
    for (const wxString& part :
         {wxString("Lumo Update support report\n"), wxString("Tool: lumo-update 2.4.0 on linux\n"),
          wxString("Update Failed\n"), wxString("Adapter: serial LB2412345678, USB path "),
          wxString("Before: bootloader 0x0201, application 2.3, firmware 2.4.0\n"),
          wxString("Images written: blfw_AesImage\n"),
          wxString("Failed at: Writing the record before the restart\n"),
          wxString("Why: The adapter's record did not read back as written\n"),
          wxString("Last lines of the history:\n")}) {
        EXPECT_NE(report.Find(part), wxNOT_FOUND) << part << "\nin:\n" << report;
    }
    // The history's last lines end with the failed update's own.
    const h::ReadResult read = history();
    // Two searches and two updates. The count also makes sure there is a last entry to compare
    // with the end of the report.
    ASSERT_EQ(read.entries.size(), 4u);
    EXPECT_TRUE(report.EndsWith(wxString::FromUTF8(h::ToJsonLine(read.entries.back())) + "\n"))
        << report;

    press(dialog->GetBtnCopyReport());
    pump();
    EXPECT_EQ(ClipboardText(), report);
    EXPECT_EQ(message_boxes.shown, 0);

    // A new run leaves the failed update's report behind.
    use(kBothImages);
    search();
    EXPECT_FALSE(copy_report_shown());
}

} // namespace
