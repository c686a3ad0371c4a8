// lumo-update-cli: the window's search and update from a terminal, with no
// display and no GUI toolkit: wxWidgets' base library for the catalog only.
#include <wx/init.h>
#include <wx/log.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "lbMain.h"
#include "recording.h"
#include "toolkit_asserts.h"
#include "translations.h"

namespace {

using namespace lumo::cli;

ExitStatus Run(const Arguments& args) {
    switch (args.action) {
    case Action::Help:
        ShowHelp();
        return kSuccess;
    case Action::Version:
        ShowVersion();
        return kSuccess;
    case Action::Invalid:
        ShowUsageError(args);
        return kUsageError;
    case Action::History:
        // Reads a file of this computer's; no adapter is looked at.
        return RunHistory(args);
    case Action::List:
    case Action::Update:
    case Action::UpdateEach:
    case Action::UpdateAll:
        break;
    }
    InstallStopHandlers();
    if (!StartRecording(args)) {
        return kUsageError;
    }
    // A library that cannot start shows as no adapter.
    lb_hid_init();
    const ExitStatus status = args.action == Action::List        ? RunList(args)
                              : args.action == Action::Update    ? RunUpdate(args)
                              : args.action == Action::UpdateAll ? RunUpdateAll(args)
                                                                 : RunUpdateEach(args);
    lb_close(&pHidDevice);
    StopRecording(args);
    ProgramEnding();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    lumo::SetToolkitAssertions();
    wxLog::SetLogLevel(wxLOG_Info);
    // The arguments are read as their bytes below: handed to the toolkit, one
    // that is not UTF-8 (a serial of any bytes) would be dropped with a log
    // line of its own.
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        return kUsageError;
    }
    lumo::UseSystemLanguage();
    const std::vector<std::string> words(argv + 1, argv + argc);
    return Run(ParseArguments(words));
}
