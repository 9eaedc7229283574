#pragma once

#include <optional>
#include <string>

namespace kestrow {

// The words shown over a session whose computer cannot serve it now, and the stop question's
// title. The machines layer chooses the words; the window only shows them.
struct RemoteSessionWording {
    struct Overlay {
        enum class Action { tryNow, connect };
        std::string title;
        std::optional<std::string> detail{};
        std::optional<Action> action{};
        // Something is under way (a connection, a read).
        bool isWaiting = false;
        bool operator==(const Overlay&) const = default;
    };

    static std::string stopTitle(const std::string& displayName, const std::optional<std::string>& machineName) {
        return "Stop " + displayName + (machineName ? " on " + *machineName : std::string()) + "?";
    }
};

}  // namespace kestrow
