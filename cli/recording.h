// --record FILE: the adapter's session written to FILE for support
// (docs/development.md, "Recording an adapter's session").
#pragma once

#include "arguments.h"

namespace lumo::cli {

// Starts the recording the arguments ask for, before hidapi is started.
// False, and said on the standard error, when the file cannot be created.
bool StartRecording(const Arguments& args);
// Ends it once hidapi is shut down; says so when a line could not be written.
void StopRecording(const Arguments& args);

} // namespace lumo::cli
