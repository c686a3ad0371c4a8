// The adapters' lasting state in a file, so that one adapter lives through
// several runs of the program: power cycles in between.
#pragma once

#include <string>
#include <vector>

#include "adapter_model.h"

namespace sim {

// Replaces the file whole: a temporary file beside it, flushed to disk,
// renamed over it. A process killed at any moment leaves either the old
// file or the new one, never part of one.
bool write_state_file(const std::string& path, const std::vector<LastingState>& adapters,
                      std::string& error);
// False, with why, for a file that is not a complete state file.
bool read_state_file(const std::string& path, std::vector<LastingState>& adapters,
                     std::string& error);
bool file_exists(const std::string& path);
long this_process();

// Two programs sharing one state file share its adapters. Notes that this
// process opened `adapter`.
void note_opening(const std::string& path, size_t adapter);
// Another living process that has `adapter` open (0: none): two programs
// talking to one adapter at once, which the simulator records as misuse.
long other_opener(const std::string& path, size_t adapter);
// This process closed one handle of `adapter`.
void note_closing(const std::string& path, size_t adapter);

// Ends the process at once, as pulling the power would: no destructor, no
// handler, no buffered output of the program's own runs.
[[noreturn]] void cut_power();

} // namespace sim
