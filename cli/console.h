// What the command line needs of its platform's console: whether a stream
// is a terminal, Ctrl-C, SIGTERM and SIGHUP turned into the device library's
// stop request, and a line read from the user: console_posix.cpp and
// console_windows.cpp, chosen by cli/CMakeLists.txt.
#pragma once

#include <string>

namespace lumo::cli {

bool InputIsTerminal();
bool OutputIsTerminal();
// The width of the terminal the output goes to; 0 when it is none.
int TerminalColumns();

// From here on, Ctrl-C, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break,
// the console's closing, a logoff, a shutdown) set thread_stop and nothing
// else: the job stops at its next safe point, every wait ends, and the
// program ends by its own path with kInterrupted. A closed output (SIGPIPE)
// stops nothing: the writes fail and the job goes on to its end.
void InstallStopHandlers();

// Whether the standard output's reader has gone (a pipe closed), seen
// without writing; false where the platform cannot tell.
bool OutputClosedByReader();

// The program's work is done, its history line written: a handler that
// holds the process up for that (Windows' console closing) lets it end.
void ProgramEnding();

// A question shown on the terminal its answer is read from: the output or
// the error stream where one of them is that terminal, else the terminal
// itself (/dev/tty, CONOUT$); the standard error when none can be opened.
void ShowOnTheInputsTerminal(const std::string& utf8);

// One line from the standard input, without its line end. False at the end
// of the input, on an error, or when a stop was requested while waiting.
bool ReadLine(std::string& line);

} // namespace lumo::cli
