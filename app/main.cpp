// The program: one modal window; the process ends when it closes.
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include "MainDialog.h"
#include "toolkit_asserts.h"
#include "translations.h"

namespace {

// Set once the window has been shown and closed: the process's status then
// says so. wxWidgets ends both a window closed and a toolkit that could not
// start (no display) with -1, which scripts cannot tell apart.
bool windowClosed = false;

constexpr int kExitClosed = 0;
constexpr int kExitCannotStart = 1;

} // namespace

class MainApp : public wxApp {
  public:
    // The base OnInit would parse the command line; the tool takes no
    // arguments and ignores any it is given.
    bool OnInit() override;
};

wxIMPLEMENT_APP_NO_MAIN(MainApp);

bool MainApp::OnInit() {
    wxImage::AddHandler(new wxPNGHandler);
    lumo::UseSystemLanguage();
    {
        MainDialog dialog(nullptr);
        dialog.CallAfter([] { lumo::UseToolkitLanguage(); });
        dialog.ShowModal();
    }
    windowClosed = true;
    // The window was the whole program: returning false ends the process
    // without entering the main loop.
    return false;
}

int main(int argc, char** argv) {
    lumo::SetToolkitAssertions();
    wxLog::SetLogLevel(wxLOG_Info);
    wxEntry(argc, argv);
    return windowClosed ? kExitClosed : kExitCannotStart;
}
