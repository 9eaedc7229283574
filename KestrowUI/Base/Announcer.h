#pragma once

#include <functional>
#include <string>

class QObject;

namespace kestrow {

// Has a short message spoken by assistive technologies, without the view that calls it knowing
// how. Every call posts one announcement; nothing is merged or dropped here. Main thread only.
struct Announcer {
    std::function<void(const std::string&)> announce;

    // Speaks through the accessibility events of `source` (an alert with the message as the
    // object's name), which screen readers read out; without one running, nothing shows.
    static Announcer accessibility(QObject* source);
};

}  // namespace kestrow
