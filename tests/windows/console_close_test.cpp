// The console's closing (and a logoff, a shutdown) under Wine: the handler
// asks for the stop and holds the process up until the program has ended its
// work, for at most a little less than the 5 s Windows allows; Ctrl-C only
// asks.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "console.h"
#include "lbMain.h"

namespace lumo::cli {
BOOL WINAPI ConsoleControlHandler(DWORD event);
}

namespace {

using Clock = std::chrono::steady_clock;

double SecondsOf(DWORD event) {
    const auto start = Clock::now();
    EXPECT_TRUE(lumo::cli::ConsoleControlHandler(event));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One test: the program's end, once signalled, stays signalled.
TEST(ConsoleClose, HeldUntilTheProgramEndsBoundedBelowWindowsTimeOut) {
    thread_stop = false;
    EXPECT_LT(SecondsOf(CTRL_C_EVENT), 0.5);
    EXPECT_TRUE(lb_stop_requested());

    // Nobody ends: held for the bound, then let go before Windows would kill.
    thread_stop = false;
    const double held = SecondsOf(CTRL_CLOSE_EVENT);
    EXPECT_TRUE(lb_stop_requested());
    EXPECT_GE(held, 4.4);
    EXPECT_LT(held, 5.0);

    // The program ends its work 0.3 s into the wait: let go then.
    thread_stop = false;
    std::thread program([] {
        Sleep(300);
        lumo::cli::ProgramEnding();
    });
    const double until_end = SecondsOf(CTRL_LOGOFF_EVENT);
    program.join();
    EXPECT_TRUE(lb_stop_requested());
    EXPECT_GE(until_end, 0.25);
    EXPECT_LT(until_end, 3.0);
    EXPECT_LT(SecondsOf(CTRL_SHUTDOWN_EVENT), 0.5);
    thread_stop = false;
}

} // namespace
