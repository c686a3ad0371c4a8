// The device library's one retry loop, in virtual time: counts, pauses, the
// pause after the last attempt, the pause on giving up, the time bound, an
// attempt that ends the loop, and a stop request.
#include <gtest/gtest.h>

#include <vector>

#include "lb_retry.h"
#include "sim_fixture.h"

namespace {

using lb::Attempt;
using lb::Retried;
using lumo_test::SimTest;

class RetryTest : public SimTest {
  protected:
    // Runs plan with attempts that say `answers` in turn (Again once they
    // run out); returns how it ended and counts the attempts and pauses.
    Retried run(const lb::RetryPlan& plan, std::vector<Attempt> answers = {}) {
        attempts = 0;
        after_pauses = 0;
        clock.clear_sleeps();
        const auto attempt = [&] {
            const size_t n = static_cast<size_t>(attempts++);
            return n < answers.size() ? answers[n] : Attempt::Again;
        };
        return lb::retry(plan, attempt, [&] { ++after_pauses; });
    }
    std::vector<uint64_t> pauses_us() {
        std::vector<uint64_t> out;
        for (const auto& s : clock.sleeps()) {
            out.push_back(s.duration_us);
        }
        return out;
    }
    int attempts = 0;
    int after_pauses = 0;
};

TEST_F(RetryTest, CountedAttemptsPauseBetweenAndOptionallyAfterTheLast) {
    EXPECT_EQ(run({3, 10, false, 0, 0}), Retried::Exhausted);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(pauses_us(), std::vector<uint64_t>({10'000, 10'000}));
    EXPECT_EQ(after_pauses, 2);

    EXPECT_EQ(run({3, 10, true, 0, 0}), Retried::Exhausted);
    EXPECT_EQ(pauses_us(), std::vector<uint64_t>({10'000, 10'000, 10'000}));

    EXPECT_EQ(run({2, 1, true, 2, 0}), Retried::Exhausted);
    EXPECT_EQ(pauses_us(), std::vector<uint64_t>({1'000, 1'000, 2'000})) << "the give-up pause";
}

TEST_F(RetryTest, AnAttemptThatSucceedsOrFailsEndsTheLoopWithoutAPause) {
    EXPECT_EQ(run({10, 5, true, 2, 0}, {Attempt::Again, Attempt::Succeeded}), Retried::Succeeded);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(pauses_us(), std::vector<uint64_t>({5'000}));

    EXPECT_EQ(run({10, 5, true, 2, 0}, {Attempt::Again, Attempt::Again, Attempt::Failed}),
              Retried::Failed);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(pauses_us(), std::vector<uint64_t>({5'000, 5'000})) << "no give-up pause";
}

TEST_F(RetryTest, TheTimeBoundEndsTheLoopAfterTheAttemptThatReachesIt) {
    const uint64_t start = clock.now_us();
    EXPECT_EQ(run({0, 100, false, 0, start + 1'000'000}), Retried::Exhausted);
    EXPECT_EQ(attempts, 11) << "at 0, 100, ..., 1000 ms";
    EXPECT_EQ(clock.now_us() - start, 1'000'000u);
}

TEST_F(RetryTest, AStopIsLookedAtBeforeEveryAttempt) {
    thread_stop = true;
    EXPECT_EQ(run({5, 10, true, 0, 0}), Retried::Stopped);
    EXPECT_EQ(attempts, 0);
    thread_stop = false;

    int pauses = 0;
    clock.on_sleep([&](uint64_t) { thread_stop = ++pauses == 2; });
    EXPECT_EQ(run({5, 10, true, 3, 0}), Retried::Stopped);
    clock.on_sleep(nullptr);
    thread_stop = false;
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(pauses_us(), std::vector<uint64_t>({10'000, 10'000})) << "no give-up pause";
}

} // namespace
