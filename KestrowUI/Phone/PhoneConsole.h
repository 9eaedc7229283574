#pragma once

#include "KestrowCore/Launching/StartupQuestionScreen.h"
#include "KestrowUI/Base/Observable.h"

#include <optional>
#include <string>
#include <variant>

namespace kestrow {

// The phone console: the application's own agent session that the person reaches from the
// Claude app. One for the application, held by every window's model. Main thread only.
class PhoneConsole {
public:
    // Where the console stands. The reasons are whole sentences for the person; `Running`
    // carries the name the session is listed under in the Claude app.
    struct Restarting {
        std::string reason;
        bool operator==(const Restarting&) const = default;
    };
    struct Running {
        std::string name;
        bool operator==(const Running&) const = default;
    };
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct GaveUp {
        std::string reason;
        bool operator==(const GaveUp&) const = default;
    };
    // The setting is off.
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    // The agent started but its remote control did not come up.
    struct NotUp {
        bool operator==(const NotUp&) const = default;
    };
    using Status = std::variant<Restarting, Running, Unavailable, GaveUp, Off, Starting, NotUp>;

    Observable<Status> status{Off{}};
    // The startup question of the console's own session that waits for the person's answer in
    // the settings.
    Observable<std::optional<StartupMenu>> ownQuestion;
};

}  // namespace kestrow
