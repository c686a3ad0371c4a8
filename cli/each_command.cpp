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

namespace {

constexpr unsigned kBusPollMs = 200;  // how often the bus is looked at
constexpr unsigned kWaitSliceMs = 20; // a stop request ends a wait within this

// Pauses `ms`; false, at once, when a stop is requested.
bool Pause(unsigned ms) {
    for (unsigned waited = 0; waited < ms; waited += kWaitSliceMs) {
        if (lb_stop_requested()) {
            return false;
        }
        LB_SLEEP(kWaitSliceMs);
    }
    return !lb_stop_requested();
}

// Looks at the bus until the number of adapters plugged in is what `wanted`
// says; that number, or -1 on a stop request or once the output's reader has
// gone (a bench nobody watches takes no next adapter).
template <typename Wanted> int WaitForAdapters(Wanted wanted) {
    for (;;) {
        if (lb_stop_requested() || OutputGone()) {
            return -1;
        }
        const int plugged_in = static_cast<int>(ListAdapters().size());
        if (wanted(plugged_in)) {
            return plugged_in;
        }
        if (!Pause(kBusPollMs)) {
            return -1;
        }
    }
}

} // namespace

ExitStatus RunUpdateEach(const Arguments& args) {
    // A script never hangs at a prompt, not even at the first adapter's.
    if (!args.yes && !InputIsTerminal()) {
        Err(_("Nothing was written: without a terminal nothing is asked, and --yes updates "
              "without asking"));
        return kRefused;
    }
    Tally tally;
    bool interrupted = false;
    for (;;) {
        Out(_("Waiting for an adapter; Ctrl-C ends"));
        const int plugged_in = WaitForAdapters([](int n) { return n > 0; });
        if (plugged_in < 0) {
            break;
        }
        if (plugged_in > 1) {
            Out(lumo::texts::SeveralAdaptersText());
            ++tally.refused;
            if (WaitForAdapters([](int n) { return n < 2; }) < 0) {
                break;
            }
            continue;
        }
        const AdapterRun run = RunAdapter(args, nullptr, 0);
        CloseAdapter();
        Out(RunLine(run));
        Count(run, tally);
        if (run.end == RunEnd::Interrupted) {
            interrupted = true;
            break;
        }
        Out(_("Unplug the adapter"));
        if (WaitForAdapters([](int n) { return n == 0; }) < 0) {
            break;
        }
    }
    ShowTally(tally);
    if (interrupted) {
        return kInterrupted;
    }
    return tally.failed > 0 ? kUpdateFailed : tally.refused > 0 ? kRefused : kSuccess;
}

} // namespace lumo::cli
