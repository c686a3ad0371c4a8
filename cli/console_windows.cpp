#include <windows.h>

#include <cstdio>

#include "console.h"
#include "lbMain.h"

namespace lumo::cli {

namespace {

// Windows runs a console's control handler on a thread of its own: the
// lock-free stop flag is all it touches.
BOOL WINAPI RequestStop(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        thread_stop.store(true, std::memory_order_relaxed);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

namespace {

// _isatty() is true for any character device, NUL included: only a console
// answers GetConsoleMode.
bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

bool InputIsTerminal() {
    return IsConsole(STD_INPUT_HANDLE);
}

bool OutputIsTerminal() {
    return IsConsole(STD_OUTPUT_HANDLE);
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void InstallStopHandlers() {
    SetConsoleCtrlHandler(RequestStop, TRUE);
}

// Ctrl-C ends a console read at once (it returns with nothing), so a
// blocking read is enough here; the stop is looked at after it.
bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
        if (lb_stop_requested()) {
            return false;
        }
        const int c = std::fgetc(stdin);
        if (c == EOF) {
            return !line.empty() && !lb_stop_requested();
        }
        if (c == '\n') {
            return !lb_stop_requested();
        }
        if (c != '\r') {
            line += static_cast<char>(c);
        }
    }
}

} // namespace lumo::cli
