// What the command line needs of its platform's console: whether a stream
// is a terminal, Ctrl-C and SIGTERM turned into the device library's stop
// request, and a line read from the user: console_posix.cpp and
// console_windows.cpp, chosen by cli/CMakeLists.txt.
#pragma once

#include <string>

namespace lumo::cli {

bool InputIsTerminal();
bool OutputIsTerminal();
// The width of the terminal the output goes to; 0 when it is none.
int TerminalColumns();

// From here on, Ctrl-C and SIGTERM set thread_stop and nothing else: the
// job stops at its next safe point, every wait ends, and the program ends
// by its own path with kInterrupted.
void InstallStopHandlers();

// A question shown on the terminal its answer is read from: the output or
// the error stream where one of them is that terminal, else the terminal
// itself (/dev/tty, CONOUT$); the standard error when none can be opened.
void ShowOnTheInputsTerminal(const std::string& utf8);

// One line from the standard input, without its line end. False at the end
// of the input, on an error, or when a stop was requested while waiting.
bool ReadLine(std::string& line);

} // namespace lumo::cli
