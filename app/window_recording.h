// The window's recording of the adapter's session: made when the program is
// started with LUMO_RECORD naming a file, as a support desk may ask
// (docs/development.md, "Recording an adapter's session").
#pragma once

#include "support_report.h"

namespace lumo {

// The variable that names the file.
inline constexpr char kRecordVariable[] = "LUMO_RECORD";

// Starts the recording LUMO_RECORD asks for, before hidapi is started. What
// the support report says of it: nothing when none was asked for.
RecordingNote StartWindowRecording();
// Ends it, once hidapi is shut down.
void StopWindowRecording(const RecordingNote& recording);

} // namespace lumo
