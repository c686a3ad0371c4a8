// wxWidgets' own internal checks (wxASSERT and kin) in our programs.
#pragma once

namespace lumo {

// A release build switches the toolkit's assertion handler off: a check
// inside wxWidgets never stops a user's update with a box. Debug and
// sanitizer builds keep the checks, loudly: a failed one is printed with its
// place and ends the program, so that no test passes over it (the toolkit's
// own handler would show a box nobody closes).
void SetToolkitAssertions();

} // namespace lumo
