#pragma once

#include "KestrowBase/Text.h"
#include "KestrowModel/MachineState.h"

#include <optional>
#include <string>

namespace kestrow {

// The words shown over a session whose computer cannot serve it now, and the stop question's
// title. The machines layer chooses the words; the window only shows them.
struct RemoteSessionWording {
    struct Overlay {
        enum class Action { tryNow, connect, dismiss };
        std::string title;
        std::optional<std::string> detail{};
        std::optional<Action> action{};
        // Something is under way (a connection, a read).
        bool isWaiting = false;
        bool operator==(const Overlay&) const = default;
    };

    // This computer's sessions are being taken back: the window came before them.
    static Overlay takingBackThisComputer() {
        Overlay overlay;
        overlay.title = "Moorwick is taking back its sessions on this computer";
        overlay.detail = "If this session is still running, it comes back here in a moment.";
        overlay.isWaiting = true;
        return overlay;
    }

    // This computer's tmux server could not be read; the shortfall, trimmed, says why.
    static Overlay unreadThisComputer(const std::optional<std::string>& shortfall) {
        Overlay overlay;
        overlay.title = "Moorwick's sessions on this computer couldn't be read";
        std::string detail = "If this session is still running, it comes back here once they can be read. Moorwick keeps trying.";
        if (shortfall) {
            if (const std::string reason = text::trimmed(*shortfall); !reason.empty()) detail += "\n" + reason;
        }
        overlay.detail = std::move(detail);
        overlay.isWaiting = true;
        return overlay;
    }

    // The cover by the machine's state; a kept tab (one restored before its server answered)
    // says that the session comes back once the machine answers.
    static Overlay overlay(const std::string& name, const std::optional<MachineState>& state, bool keptTab);
    // The machine answered but its sessions there could not be read.
    static Overlay unreadServer(const std::string& name, const std::optional<std::string>& shortfall);
    static Overlay notAnswered(const std::string& name);
    static Overlay waitingForAnswer(const std::string& name);
    // The cover over a pane whose latest input has had no answer from the computer: that input
    // may have been lost with the link, and the cover says so first.
    static Overlay withInputUnanswered(Overlay overlay, const std::string& name);
    // The computer answers again over a new link, and what was typed into the old one went
    // unanswered: the cover stays until the person dismisses it.
    static Overlay inputOvertaken(const std::string& name);
    // The machine's runtime folder cannot be named in a terminal command.
    static Overlay listedNotLive(const std::string& name);
    static std::string stopHelp(const std::optional<std::string>& machineName);
    static std::string keptTabStays(const std::string& name, bool unread);
    static std::string cannotCloseTerminals(const std::string& reason, std::size_t count);

    static std::string stopTitle(const std::string& displayName, const std::optional<std::string>& machineName) {
        return "Stop " + displayName + (machineName ? " on " + *machineName : std::string()) + "?";
    }
};

}  // namespace kestrow
