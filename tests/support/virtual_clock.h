// Virtual time for tests: every pause returns at once and moves the clock
// on, so retry loops of minutes run in milliseconds and still say how long
// they would have taken. The simulated adapter reads the same clock.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "lb_clock.h"
#include "sim.h"

namespace lumo_test {

class VirtualClock final : public lb::Clock, public sim::TimeSource {
  public:
    struct Sleep {
        uint64_t at_us;
        uint64_t duration_us;
        bool microsecond_sleep;
    };

    void sleep_ms(unsigned ms) override { advance(ms * 1000ull, false); }
    void sleep_us(unsigned us) override { advance(us, true); }
    void sleep_us(uint64_t us) override { advance(us, true); }
    uint64_t now_us() override { return now_.load(); }

    std::vector<Sleep> sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }
    void clear_sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.clear();
    }
    // Called on the sleeping thread before each pause ends, with the pause's
    // length in microseconds. Lets a test act at a chosen moment.
    void on_sleep(std::function<void(uint64_t)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

  private:
    void advance(uint64_t us, bool micro) {
        std::function<void(uint64_t)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back({now_.load(), us, micro});
            hook = hook_;
        }
        if (hook) {
            hook(us);
        }
        now_ += us;
    }

    std::atomic<uint64_t> now_{1'000'000};
    std::mutex mutex_;
    std::vector<Sleep> sleeps_;
    std::function<void(uint64_t)> hook_;
};

} // namespace lumo_test
