// `update --each`, the bench mode: waits for an adapter, updates it, says
// to unplug it, waits until it is gone, and waits for the next, until
// Ctrl-C or until its output's reader has gone; one line per adapter, and
// the tally at the end.
#include <wx/translation.h>

#include "adapter_run.h"
#include "commands.h"
#include "console.h"
#include "job_texts.h"
#include "lbMain.h"
#include "output.h"

namespace lumo::cli {

ExitStatus RunUpdateEach(const Arguments& args) {
    // A script never hangs at a prompt, not even at the first adapter's.
    if (!args.yes && !InputIsTerminal()) {
        Err(_("Nothing was written: without a terminal nothing is asked, and --yes updates "
              "without asking"));
        return kRefused;
    }
    return RunUpdateEachOnAHub(args);
}

} // namespace lumo::cli
