#include "window_recording.h"

#include <wx/filename.h>

#include <cstdlib>

#include "history.h"
#include "lbMain.h"

#ifndef LUMO_VERSION
#error "LUMO_VERSION comes from app/CMakeLists.txt"
#endif

namespace lumo {

RecordingNote StartWindowRecording() {
    const char* path = std::getenv(kRecordVariable);
    RecordingNote note;
    if (path == nullptr || *path == '\0') {
        return note;
    }
    // Only the file's name: the folder may carry the user's name, and the
    // user who sends the report knows where the file is.
    note.file_name = wxFileName(wxString(path)).GetFullName().utf8_string();
    note.written = lb_record_start(path, "lumo-update", LUMO_VERSION,
                                   history::Id(history::ThisPlatform())) == 0;
    return note;
}

void StopWindowRecording(const RecordingNote& recording) {
    if (recording.written) {
        lb_record_stop();
    }
}

} // namespace lumo
