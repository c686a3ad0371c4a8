// --help, --version and what a usage error says.
#include <wx/translation.h>

#include "commands.h"
#include "console.h"
#include "output.h"
#include "text_layout.h"

#ifndef LUMO_VERSION
#error "LUMO_VERSION comes from cli/CMakeLists.txt"
#endif

namespace lumo::cli {

namespace {

constexpr char kProgram[] = "lumo-update-cli";
// Used when TerminalColumns gives 0, as it does for a pipe or a file.
constexpr int kColumnsWithoutATerminal = 80;
constexpr int kEntryIndent = 6;

// The help's lines stay inside the terminal: a translation wraps where its
// language breaks lines, never inside a word (one cell is kept free, where
// a terminal would wrap by itself).
int HelpCells() {
    // A terminal of 120 columns gives 119 cells, no terminal gives 79.
    const int columns = TerminalColumns();
    return (columns > 0 ? columns : kColumnsWithoutATerminal) - 1;
}

// The blanks are added after wrapping, so the indent is taken off the width first: with 80 columns
// and an indent of 6, the text wraps at 73 cells and the line ends at 79 at most.
void Paragraph(const wxString& text, int indent = 0) {
    const wxString blanks(' ', static_cast<size_t>(indent));
    for (const wxString& line : WrapToCells(text, HelpCells() - indent)) {
        Out(blanks + line);
    }
}

// The usage goes out as one line, however narrow the terminal; only the description is wrapped.
void Entry(const wxString& usage, const wxString& what) {
    Out("  " + usage);
    Paragraph(what, kEntryIndent);
}

} // namespace

// The usage lines stay outside _(), because the parser compares these words as they stand in every
// language. They are written by hand: an option added to Takes in arguments.cpp appears here only
// when it is added here too.
void ShowHelp() {
    Out(wxString::Format(_("Usage: %s COMMAND [OPTIONS]"), kProgram));
    Paragraph(
        _("Updates the firmware of the Lumo Bridge adapter, as the lumo-update window does."));
    Out("");
    Entry("list [--json] [--record FILE]",
          _("Lists every adapter plugged in, and what an update would write."));
    Entry("update [--serial SERIAL] [--allow-older] [--yes] [--record FILE]",
          _("Updates the one adapter plugged in, or the one whose serial is SERIAL."));
    Entry("update --port PORT [--allow-older] [--yes] [--record FILE]",
          _("Updates the adapter plugged into PORT, as list shows it."));
    Entry("update --all [--allow-older] [--yes] [--json] [--record FILE]",
          _("Updates every adapter plugged in that needs it, all at the same time."));
    Entry("update --each [--allow-older] [--yes] [--record FILE]",
          _("Updates adapters plugged in one after another, until Ctrl-C."));
    Entry("history [--json]", _("Shows the runs the history keeps, oldest first."));
    Entry("--help, --version", _("Shows this help, or the version."));
    Out("");
    // The adjacent literals join into one text, which is the key its translation is found by: a
    // change to any piece needs the catalogs changed as well.
    Paragraph(_("--allow-older installs the tool's firmware over newer firmware. --yes updates "
                "without asking; without a terminal nothing is asked, and nothing is written "
                "without --yes."));
    Out("");
    Paragraph(_("--record FILE writes every exchange with the adapter into FILE as it happens, "
                "for support: the adapter's answers, never the firmware's bytes, nothing about "
                "you or this computer."));
    Out("");
    // These numbers repeat the ExitStatus values in exit_status.h, so the two have to change
    // together.
    Paragraph(_("Exit status: 0 done or nothing to do, 1 the update failed, 2 usage error, 3 no "
                "adapter or it cannot be opened, 4 refused (nothing was written), 130 "
                "interrupted."));
}

void ShowVersion() {
    Out(wxString::Format("%s %s", kProgram, LUMO_VERSION));
}

void ShowUsageError(const Arguments& args) {
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8; the message then appears
    // without the word.
    const wxString detail = wxString::FromUTF8(args.detail);
    // There is no default, so a compiler that checks switches over enums can point out a new
    // UsageError left without a message.
    switch (args.error) {
    case UsageError::None:
    case UsageError::NoCommand:
        Err(_("No command given"));
        break;
    case UsageError::UnknownCommand:
        Err(wxString::Format(_("Unknown command: %s"), detail));
        break;
    case UsageError::UnknownOption:
        Err(wxString::Format(_("Unknown option: %s"), detail));
        break;
    case UsageError::OptionNotForCommand:
        Err(wxString::Format(_("This command takes no %s"), detail));
        break;
    // "--port" as the last word and "--port=" differ for the parser but read the same here:
    // "--port needs a value".
    case UsageError::MissingValue:
    case UsageError::EmptyValue:
        Err(wxString::Format(_("%s needs a value"), detail));
        break;
    case UsageError::Repeated:
        Err(wxString::Format(_("%s is given twice"), detail));
        break;
    case UsageError::EachWithSerial:
        Err(_("update --each takes no --serial: it updates whichever adapter is plugged in"));
        break;
    // The detail is the second choice typed: "update --port P --all" is answered with "not --all
    // beside another".
    case UsageError::ChoicesTogether:
        Err(wxString::Format(_("update takes one of --serial, --port, --all and --each, not %s "
                               "beside another"),
                             detail));
        break;
    // "update --each --json" ends here too, not only a plain update.
    case UsageError::JsonWithoutAll:
        Err(_("update --json goes with --all"));
        break;
    case UsageError::UnexpectedArgument:
        Err(wxString::Format(_("Unexpected argument: %s"), detail));
        break;
    }
    // Follows each of the messages above, which is why the cases break and do not return. It goes
    // to the error output like them, and leaves the standard output empty for a script that reads
    // it.
    Err(wxString::Format(_("Run '%s --help' for the commands."), kProgram));
}

} // namespace lumo::cli
