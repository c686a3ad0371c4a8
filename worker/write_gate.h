// Whether an adapter may be written, and after which questions: the rules
// stand here once, for the window, the command line and the update job.
// Pure, like DecideSearch: no device, no terminal, no text. Each front end
// asks or says what the verdict names, and nothing more.
#pragma once

#include "job_reporter.h"

namespace lumo {

// The images an update writes.
struct Images {
    bool bootloader = false;
    bool application = false;
};

// The rules the images stand under, whoever asked for them: placeholder
// images never reach a real adapter (`may_write` false), and the
// bootloader-update image, which takes the application's place in flash, is
// always followed by the application.
Images UnderTheWriteRules(Images asked, bool may_write);

// What the front end knows beside the search.
struct WriteContext {
    bool allow_older = false; // older firmware allowed beforehand (--allow-older)
    bool asks_about_older =
        false;             // the front end asks the downgrade questions (the window's boxes)
    bool go_ahead = false; // the user said to write: --yes, or the press of "Update FW"
    bool can_ask = false;  // a terminal to ask the go-ahead on
    bool others_plugged_in = false;
    // The adapter's USB port is known (lb_usb_port): the restart looks for
    // it at its port, so others plugged in do not stand in the way.
    bool port_known = false;
};

enum class WriteGate {
    Write,       // write now
    Ask,         // ask `questions` in their order; anything but Yes writes nothing
    Refuse,      // write nothing, for `refusal`
    NothingToDo, // the search offered no update: the adapter is current
};

struct WriteQuestions {
    bool bundle_downgrade = false;     // older firmware than the adapter's
    bool bootloader_downgrade = false; // an older bootloader than the adapter's
    bool go_ahead = false;             // write now?

    bool any() const { return bundle_downgrade || bootloader_downgrade || go_ahead; }
};

struct WriteVerdict {
    WriteGate gate = WriteGate::NothingToDo;
    // Ask: the questions. Refuse for a downgrade: the ones nobody could
    // answer, which say what stands in the way.
    WriteQuestions questions;
    Refusal refusal = Refusal::None;
};

// Pure: the same search and context always give the same verdict.
WriteVerdict DecideWrite(const SearchDecision& search, const WriteContext& context);

} // namespace lumo
