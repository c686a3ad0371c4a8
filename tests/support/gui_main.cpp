// GoogleTest inside a running wxWidgets application, so that tests can
// build the real window and run its event loop.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

namespace {

class TestApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS(); // test discovery needs no display
    }
    wxSetAssertHandler(nullptr);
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
    return result;
}
