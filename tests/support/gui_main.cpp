// GoogleTest inside a running wxWidgets application, so that tests can
// build the real window and run its event loop.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include "toolkit_asserts.h"

namespace {

class TestApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The simulated adapter is linked into these tests: it is the one
    // selected, so that a build of placeholder images may write it. Tests of
    // the gate clear this in-process.
    setenv("LUMO_SIM", "linked", 1);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS(); // test discovery needs no display
    }
    lumo::SetToolkitAssertions();
    wxLog::SetLogLevel(wxLOG_Info);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxImage::AddHandler(new wxPNGHandler);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    // Every window is gone and its worker joined. Ending here skips only
    // the libraries' exit-time destructors, none of ours.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(result);
}
