#include "recording.h"

#include <wx/translation.h>

#include "history.h"
#include "lbMain.h"
#include "output.h"

#ifndef LUMO_VERSION
#error "LUMO_VERSION comes from cli/CMakeLists.txt"
#endif

namespace lumo::cli {

namespace {

constexpr char kProgram[] = "lumo-update-cli";

// The name as the user typed it, in the locale's encoding.
void SayNotWritten(const std::string& path) {
    // TRANSLATORS: %s is the file named after --record.
    Err(wxString::Format(_("The recording could not be written to %s"), wxString(path.c_str())));
}

} // namespace

bool StartRecording(const Arguments& args) {
    if (!args.record) {
        return true;
    }
    const char* platform = history::Id(history::ThisPlatform());
    if (lb_record_start(args.record->c_str(), kProgram, LUMO_VERSION, platform) == 0) {
        return true;
    }
    SayNotWritten(*args.record);
    return false;
}

void StopRecording(const Arguments& args) {
    if (args.record && lb_record_stop() != 0) {
        SayNotWritten(*args.record);
    }
}

} // namespace lumo::cli
