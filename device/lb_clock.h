// The one clock behind every pause of the device library and the worker.
//
// The product sleeps for real. Tests install a virtual clock so that the
// long retry loops (100 fetches, 11 enumerations, 1001 reconnects) run in
// milliseconds while still telling how much time they would have taken.
#pragma once

#include <cstdint>

namespace lb {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual void sleep_ms(unsigned ms) = 0;
    virtual void sleep_us(unsigned us) = 0;
    virtual uint64_t now_us() = 0;
};

// The clock in use; the real one unless a test installed another.
Clock& clock();

// Installs a clock (not owned); nullptr restores the real one. Only call it
// while no worker runs.
void set_clock(Clock* replacement);

// Milliseconds on the clock in use: how long a job took.
inline uint64_t NowMs() {
    return clock().now_us() / 1000;
}

} // namespace lb
