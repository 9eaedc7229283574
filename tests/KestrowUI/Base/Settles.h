#pragma once

#include "tests/support/Eventually.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace kestrow::testing {

// Waits for the condition with the event loop turning, since the models and views move on
// only when it does; false (the test fails) when it has not held within the patience.
inline bool settles(const std::function<bool()>& condition,
                    std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    return eventually(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        patience);
}

// Three turns of the event loop: enough for a view to lay out and draw what it was just given.
inline void settle() {
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
}

}  // namespace kestrow::testing
