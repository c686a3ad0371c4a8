// The real MainDialog around the simulated adapter, in virtual time: press
// its buttons by sending their events, pump the event loop until the job's
// completion event, then look at the window.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "MainDialog.h"
#include "firmware_versions.h"
#include "history.h"
#include "sim_fixture.h"
#include "test_bounds.h"
#include "update_job.h"

// Lets failed expectations show texts as texts.
inline void PrintTo(const wxString& text, std::ostream* os) {
    *os << '"' << text.utf8_string() << '"';
}

namespace lumo_test {

// Answers every message box instead of showing it, and remembers it: OK, or
// for a Yes/No question the answer set in yes_no_answer.
class MessageBoxAnswerer : public wxModalDialogHook {
  public:
    MessageBoxAnswerer() { Register(); }
    ~MessageBoxAnswerer() override { Unregister(); }
    int shown = 0;
    wxString last_message;
    wxString last_caption;
    long last_style = 0;
    std::vector<wxString> messages;
    // The last box's button labels as the toolkit was given them.
    std::vector<wxString> last_buttons;
    int yes_no_answer = wxID_NO;
    // Runs while a box is "open", before it is answered.
    std::function<void()> while_open;

  protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = wxDynamicCast(dialog, wxMessageDialog)) {
            ++shown;
            last_message = box->GetMessage();
            last_caption = box->GetTitle();
            last_style = box->GetMessageDialogStyle();
            messages.push_back(last_message);
            last_buttons = (last_style & wxYES_NO) != 0
                               ? std::vector<wxString>{box->GetYesLabel(), box->GetNoLabel()}
                               : std::vector<wxString>{box->GetOKLabel()};
            if (while_open) {
                while_open();
            }
            return (last_style & wxYES_NO) != 0 ? yes_no_answer : wxID_OK;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// A state folder of the test's own, so that the window's history goes there
// and never into the user's: XDG_STATE_HOME points at it while it lives.
class StateFolder {
  public:
    StateFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "lumo-gui-state-XXXXXX");
        if (mkdtemp(name.data()) != nullptr) {
            folder = name;
        }
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateFolder() {
        unsetenv("XDG_STATE_HOME");
        std::error_code ignored;
        // A test may have made a folder unwritable; make it removable again.
        std::filesystem::permissions(folder + "/lumo-update", std::filesystem::perms::owner_all,
                                     ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string history_path() const { return folder + "/lumo-update/history.jsonl"; }

  private:
    std::string folder;
};

class WindowTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_FALSE(state.path().empty()) << "no temporary state folder";
        app_need_update = 0;
        bootloader_need_update_by_bundle_fw = 0;
        dialog = make_dialog();
        dialog->Bind(
            wxEVT_THREAD,
            [this](wxThreadEvent& event) {
                ++completions;
                event.Skip();
            },
            ID_THREAD_DONE);
        dialog->Show();
        pump();
    }

    void TearDown() override {
        delete dialog;
        dialog = nullptr;
        pump();
        SimTest::TearDown();
    }

    // The window under test; a test may give it a subclass.
    virtual MainDialog* make_dialog() { return new MainDialog(nullptr); }

    // Runs the event loop until the condition holds; false after the time
    // given (real time: a job in virtual time takes milliseconds).
    template <typename Condition>
    bool pump_until(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        wxTheApp->Yield(true);
        return true;
    }
    void pump() {
        for (int i = 0; i < 5; ++i) {
            wxTheApp->Yield(true);
        }
    }

    bool worker_running() { return dialog->pThread != nullptr; }

    static void press(wxButton* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    // Presses a button and waits for the job's completion event and for the
    // worker to be gone.
    void run_job(wxButton* button) {
        const int before = completions;
        press(button);
        ASSERT_TRUE(pump_until([&] { return completions > before && !worker_running(); }))
            << "the job did not complete";
        pump();
    }
    void search() { run_job(dialog->GetBtnSearch()); }
    void update() { run_job(dialog->GetBtnUpdate()); }

    wxString status() const { return dialog->GetStaticTextStatus()->GetLabelText(); }
    wxString result() const { return dialog->GetStaticTextResult()->GetLabelText(); }
    wxString model() const { return dialog->GetStaticTextModel()->GetLabelText(); }
    wxString version() const { return dialog->GetStaticTextVersion()->GetLabelText(); }
    wxString serial() const { return dialog->GetStaticTextSerial()->GetLabelText(); }
    bool update_enabled() const { return dialog->GetBtnUpdate()->IsEnabled(); }

    // What the window's history holds now.
    lumo::history::ReadResult history() const { return lumo::history::Read(state.history_path()); }

    StateFolder state; // before the window, which takes its history's place when built
    MainDialog* dialog = nullptr;
    int completions = 0;
    MessageBoxAnswerer message_boxes;
};

} // namespace lumo_test
