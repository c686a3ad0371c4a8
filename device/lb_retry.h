// The one retry loop of the device library: the transport's three and
// discovery's five are each a plan for it. Every count and pause a plan
// takes is a named constant of lb_protocol.h, with its reason there.
#pragma once

#include <cstdint>

#include "lbMain.h"
#include "lb_clock.h"

namespace lb {

// What one attempt came to.
enum class Attempt {
    Succeeded,
    Failed, // an answer that no retry changes: ends the loop at once
    Again,  // worth another attempt, after the pause
};

// How the loop ended.
enum class Retried { Succeeded, Failed, Exhausted, Stopped };

struct RetryPlan {
    int attempts = 0;              // at most this many; 0: only the time bound ends it
    unsigned pause_ms = 0;         // after an attempt that says Again
    bool pause_after_last = false; // the last attempt is followed by its pause too
    unsigned give_up_pause_ms = 0; // once the attempts are spent
    uint64_t until_us = 0;         // no attempt after this clock time (0: no time bound)
};

// Runs attempt() until it succeeds or fails, the plan is spent, or a stop is
// requested (looked at before every attempt). after_pause() runs after each
// pause: discovery tells the restart's observer there.
template <typename Try, typename AfterPause>
Retried retry(const RetryPlan& plan, Try attempt, AfterPause after_pause) {
    for (int done = 0; plan.attempts == 0 || done < plan.attempts;) {
        if (lb_stop_requested()) {
            return Retried::Stopped;
        }
        switch (attempt()) {
        case Attempt::Succeeded:
            return Retried::Succeeded;
        case Attempt::Failed:
            return Retried::Failed;
        case Attempt::Again:
            break;
        }
        ++done;
        if (plan.until_us != 0 && clock().now_us() >= plan.until_us) {
            return Retried::Exhausted;
        }
        const bool last = plan.attempts != 0 && done == plan.attempts;
        if (plan.pause_ms > 0 && (!last || plan.pause_after_last)) {
            LB_SLEEP(plan.pause_ms);
            after_pause();
        }
    }
    if (plan.give_up_pause_ms > 0) {
        LB_SLEEP(plan.give_up_pause_ms);
    }
    return Retried::Exhausted;
}

template <typename Try> Retried retry(const RetryPlan& plan, Try attempt) {
    return retry(plan, attempt, [] {});
}

} // namespace lb
