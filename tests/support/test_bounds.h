// Bounds in real time, stretched by how much slower this build runs than the
// plain one: a hang still fails in seconds, a sanitizer build on a busy
// machine does not.
#pragma once

#include <chrono>

#ifndef LUMO_TEST_SLOWDOWN
#error "LUMO_TEST_SLOWDOWN comes from tests/CMakeLists.txt"
#endif

namespace lumo_test {

template <typename Rep, typename Period>
constexpr auto Bound(std::chrono::duration<Rep, Period> plain) {
    return plain * LUMO_TEST_SLOWDOWN;
}

} // namespace lumo_test
