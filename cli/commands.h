// The commands: each drives the same jobs as the window, says what
// happened in the user's language, and ends with one exit status.
#pragma once

#include "arguments.h"
#include "exit_status.h"

namespace lumo::cli {

ExitStatus RunList(const Arguments& args);
ExitStatus RunUpdate(const Arguments& args);
ExitStatus RunUpdateEach(const Arguments& args);
ExitStatus RunUpdateAll(const Arguments& args);
// The bench of `update --each`, on a hub: each adapter as it arrives.
ExitStatus RunUpdateEachOnAHub(const Arguments& args);
ExitStatus RunHistory(const Arguments& args);

void ShowHelp();
void ShowVersion();
void ShowUsageError(const Arguments& args);

} // namespace lumo::cli
