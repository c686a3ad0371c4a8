// `update`: the window's Search then Update FW, for the one adapter plugged
// in, or the one that carries the serial asked for, or the one plugged into
// the port asked for.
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

// The adapters plugged into `port`: one, unless the platform gives two
// adapters one port name.
std::vector<ListedAdapter> At(const std::string& port, const std::vector<ListedAdapter>& adapters) {
    std::vector<ListedAdapter> at;
    for (const ListedAdapter& listed : adapters) {
        if (!listed.port.empty() && listed.port == port) {
            at.push_back(listed);
        }
    }
    return at;
}

// `update --port PORT`: the adapter is chosen by its place on the bus, as
// list shows it; nothing is read to find it.
ExitStatus RunUpdateAtPort(const Arguments& args) {
    const history::Entry begun = BeginRun(history::Kind::Update);
    const std::vector<ListedAdapter> adapters = ListAdapters();
    const std::vector<ListedAdapter> at = At(*args.port, adapters);
    const wxString port = wxString::FromUTF8(*args.port);
    if (at.empty()) {
        Err(wxString::Format(_("No adapter is plugged into port %s"), port));
        RecordRefusal(begun, history::reason::kPortNotFound, "", *args.port);
        return kNoAdapter;
    }
    if (at.size() > 1) {
        Err(wxString::Format(_("More than one adapter is listed at port %s"), port));
        RecordRefusal(begun, history::reason::kPortShared, "", *args.port);
        return kRefused;
    }
    const int others = static_cast<int>(adapters.size()) - 1;
    return RunAdapter(args, &at.front().path, others).status;
}

} // namespace

ExitStatus RunUpdate(const Arguments& args) {
    if (args.port) {
        return RunUpdateAtPort(args);
    }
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
