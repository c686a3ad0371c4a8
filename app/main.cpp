// The program: one modal window; the process ends when it closes.
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include "MainDialog.h"
#include "translations.h"

class MainApp : public wxApp {
  public:
    // The base OnInit would parse the command line; the tool takes no
    // arguments and ignores any it is given.
    bool OnInit() override;
};

wxIMPLEMENT_APP_NO_MAIN(MainApp);

bool MainApp::OnInit() {
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    lumo::UseSystemLanguage();
    {
        MainDialog dialog(nullptr);
        dialog.CallAfter([] { lumo::UseToolkitLanguage(); });
        dialog.ShowModal();
    }
    // The window was the whole program: returning false ends the process
    // without entering the main loop, with status -1.
    return false;
}

int main(int argc, char** argv) {
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
