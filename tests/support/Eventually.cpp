/*
 * Polls on the caller's thread, testing the condition before the clock, so even a zero time-out
 * tries it once and sleeping never skips a last try.
 */
#include "tests/support/Eventually.h"

#include <thread>

namespace kestrow::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kestrow::testing
