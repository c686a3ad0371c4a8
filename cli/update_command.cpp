// `update`: the window's Search then Update FW, for the one adapter plugged
// in, or the one that carries the serial asked for.
#include <vector>

#include <wx/translation.h>

#include "adapter_run.h"
#include "commands.h"
#include "history_record.h"
#include "job_texts.h"
#include "lbMain.h"
#include "output.h"
#include "terminal_reporter.h"

namespace lumo::cli {

namespace {

// The adapters whose record carries `serial`; adapters that cannot be read
// carry none.
std::vector<ListedAdapter> Carrying(const std::string& serial,
                                    const std::vector<ListedAdapter>& adapters) {
    std::vector<ListedAdapter> carrying;
    for (const ListedAdapter& listed : adapters) {
        TerminalReporter quiet(false, true);
        SearchJob search(quiet, OptionsOfThisBuild());
        search.SearchDeviceAt(listed.path);
        CloseAdapter();
        const JobOutcome& found = search.outcome();
        if (found.outcome == Outcome::Finished && found.adapter.record != RecordState::None &&
            std::string(lumo::texts::SerialText(found.adapter.serial).utf8_str()) == serial) {
            carrying.push_back(listed);
        }
    }
    return carrying;
}

} // namespace

ExitStatus RunUpdate(const Arguments& args) {
    if (!args.serial) {
        // The window's own search: the one adapter, several refused.
        return RunAdapter(args, nullptr, 0).status;
    }
    // Looking for the serial reads each adapter as `list` does: those
    // reads are no runs of their own and leave no line.
    const history::Entry begun = BeginRun(history::Kind::Update);
    const std::vector<ListedAdapter> adapters = ListAdapters();
    const std::vector<ListedAdapter> carrying = Carrying(*args.serial, adapters);
    if (lb_stop_requested()) {
        return kInterrupted;
    }
    if (carrying.empty()) {
        Err(wxString::Format(_("No adapter carries the serial %s"), ShownSerial(*args.serial)));
        RecordRefusal(begun, history::reason::kSerialNotFound, *args.serial);
        return kNoAdapter;
    }
    if (carrying.size() > 1) {
        Err(wxString::Format(
            _("More than one adapter carries the serial %s: plug in only the one to update"),
            ShownSerial(*args.serial)));
        RecordRefusal(begun, history::reason::kSerialShared, *args.serial);
        return kRefused;
    }
    const int others = static_cast<int>(adapters.size()) - 1;
    return RunAdapter(args, &carrying.front().path, others).status;
}

} // namespace lumo::cli
