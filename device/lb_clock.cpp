/*
 * Holds one process-wide pointer to the clock in use, at first the one that really sleeps.
 */
#include "lb_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace lb {
namespace {

class RealClock final : public Clock {
  public:
    void sleep_ms(unsigned ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void sleep_us(unsigned us) override {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    uint64_t now_us() override {
        using namespace std::chrono;
        // A steady clock never runs backwards, so only differences between readings have meaning.
        return static_cast<uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

RealClock real_clock;
std::atomic<Clock*> current{&real_clock};

} // namespace

Clock& clock() {
    return *current.load(std::memory_order_acquire);
}

void set_clock(Clock* replacement) {
    // Release pairs with the acquire in clock(): a thread that sees the new pointer also sees the
    // object's earlier initialization.
    current.store(replacement ? replacement : &real_clock, std::memory_order_release);
}

} // namespace lb
