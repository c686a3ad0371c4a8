// The Windows console (console_posix.cpp's counterpart): whether a stream is
// a console, Ctrl-C, Ctrl-Break and the console's closing, a logoff and a
// shutdown turned into the device library's stop request (the last three
// waited for, bounded), and a line read from the user.
#include <windows.h>

#include <cstdio>

#include "console.h"
#include "lbMain.h"

namespace lumo::cli {

namespace {

// Windows ends the process as soon as the handler returns from a console's
// closing, a logoff or a shutdown, and at the latest 5 s after the event
// (the system's time-out): the handler keeps the process up, a little less
// than that, until the job has stopped and its history line is written.
constexpr DWORD kCloseWaitMs = 4500;

// Set by ProgramEnding; manual reset, so that any number of handlers see it.
HANDLE ProgramEndedEvent() {
    static const HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return ended;
}

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// The catalog's texts go out as UTF-8 (output.cpp): the console shows them
// as such from the start, --help included, whatever its code page was.
const bool console_speaks_utf8 = SetConsoleOutputCP(CP_UTF8) != 0;

} // namespace

// Not static: the Windows tests call it as Windows would.
BOOL WINAPI ConsoleControlHandler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        thread_stop.store(true, std::memory_order_relaxed);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        thread_stop.store(true, std::memory_order_relaxed);
        WaitForSingleObject(ProgramEndedEvent(), kCloseWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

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
    ProgramEndedEvent(); // made now, never inside the handler's thread
    SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
}

bool OutputClosedByReader() {
    // Nothing to look at without writing: a write that fails says it.
    return false;
}

void ProgramEnding() {
    SetEvent(ProgramEndedEvent());
}

// The answer to a yes/no question: a line typed at the console. Ctrl-C
// ends the read (the handler above runs, the read returns with nothing).
bool ReadLine(std::string& line) {
    line.clear();
    if (lb_stop_requested()) {
        return false;
    }
    wchar_t buffer[256];
    DWORD got = 0;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), buffer, 255, &got, nullptr)) {
        return false;
    }
    // The answer in the language's own words ("はい", "sí") as UTF-8.
    DWORD length = 0;
    while (length < got && buffer[length] != L'\r' && buffer[length] != L'\n') {
        ++length;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes > 0) {
        line.resize(static_cast<size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), line.data(), bytes,
                            nullptr, nullptr);
    }
    return got > 0 && !lb_stop_requested();
}

void ShowOnTheInputsTerminal(const std::string& utf8) {
    std::fflush(stdout);
    std::FILE* stream = IsConsole(STD_OUTPUT_HANDLE)  ? stdout
                        : IsConsole(STD_ERROR_HANDLE) ? stderr
                                                      : nullptr;
    if (stream == nullptr) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            const BOOL ok =
                WriteFile(console, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
            CloseHandle(console);
            if (ok && written == utf8.size()) {
                return;
            }
        }
        stream = stderr;
    }
    std::fputs(utf8.c_str(), stream);
    std::fflush(stream);
}

} // namespace lumo::cli
