#pragma once

// The one deadline and the one condition wait that every test uses: the machines running the
// tests are shared and slow, so waits are generous and end as soon as the condition holds.

#include <chrono>
#include <thread>

namespace korvand::testing {

/// Generous deadline for anything a test waits on.
inline constexpr std::chrono::seconds TestDeadline{10};

/// Polls predicate until it holds; false at the deadline.
template <class Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds deadline = TestDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace korvand::testing
