#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console.h"
#include "lbMain.h"

namespace lumo::cli {

namespace {

constexpr int kStopLookMs = 50; // a stop request ends a wait for input within this

// A signal handler may touch nothing but a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free, "thread_stop is set from a signal handler");

void RequestStop(int /*signal*/) {
    thread_stop.store(true, std::memory_order_relaxed);
}

} // namespace

bool InputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool OutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int TerminalColumns() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A dropped SSH session or a closed terminal: a stop like SIGTERM.
    sigaction(SIGHUP, &action, nullptr);
    // A reader that goes away is no reason to cut an update between two
    // exchanges: writes then fail with EPIPE, and the output layer lets
    // them (output.cpp).
    signal(SIGPIPE, SIG_IGN);
}

bool OutputClosedByReader() {
    // A pipe whose reader has gone says so as an error on its writing end
    // (a socket as a hang-up); a terminal or a file says neither.
    pollfd output{STDOUT_FILENO, 0, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

void ProgramEnding() {
    // Nothing waits for it here: a signal only asks for the stop.
}

bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
        // A signal that came just before a blocking read would not end it:
        // the input is waited for in short turns, the stop looked at in
        // between.
        if (lb_stop_requested()) {
            return false;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kStopLookMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        char c = 0;
        const ssize_t got = ready > 0 ? read(STDIN_FILENO, &c, 1) : -1;
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return !line.empty() && !lb_stop_requested();
        }
        if (c == '\n') {
            return !lb_stop_requested();
        }
        if (c != '\r') {
            line += c;
        }
    }
}

void ShowOnTheInputsTerminal(const std::string& utf8) {
    std::fflush(stdout);
    std::FILE* stream = isatty(STDOUT_FILENO) == 1   ? stdout
                        : isatty(STDERR_FILENO) == 1 ? stderr
                                                     : nullptr;
    if (stream == nullptr) {
        const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (terminal >= 0) {
            const ssize_t written = write(terminal, utf8.data(), utf8.size());
            close(terminal);
            if (written == static_cast<ssize_t>(utf8.size())) {
                return;
            }
        }
        stream = stderr;
    }
    std::fputs(utf8.c_str(), stream);
    std::fflush(stream);
}

} // namespace lumo::cli
