// The report a user copies after "Update Failed" and sends to support: the
// tool, the adapter, the step that failed and why, and the last lines of the
// history. Its words are in the window's language; its values stay as they
// are, so that support reads what the adapter and the tool said. wxWidgets'
// base only: no window, no control.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

#include "history.h"

namespace lumo {

// How many of the history's last lines a report carries.
inline constexpr std::size_t kSupportReportHistoryLines = 10;

// The recording of the adapter's session this run makes (LUMO_RECORD), as
// the report names it: the file's name alone; empty when none was asked for.
struct RecordingNote {
    std::string file_name;
    bool written = false; // false: asked for, but the file could not be created
};

// `run` is the update that failed, as its history entry holds it (whether or
// not the history could keep it); `history_lines` the history's last lines,
// oldest first (history::LastLines). Call on the GUI thread: the words come
// from the catalog in use. Lines end with '\n'.
wxString SupportReport(const history::Entry& run, const std::vector<std::string>& history_lines,
                       const RecordingNote& recording = {});

} // namespace lumo
