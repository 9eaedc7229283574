#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What to ask before quitting while sessions run: the session runner makes it from what runs,
// the quit guard shows it and acts on the chosen button's choice.
struct QuitPrompt {
    // In the order of the buttons they belong to as the runner offers them.
    enum class Choice { quit, stopAllAndQuit, cancel };

    struct Button {
        std::string title;
        Choice choice = Choice::cancel;

        bool operator==(const Button&) const = default;
    };

    // One running session as the prompt words it.
    struct Session {
        std::string name;
        // Its agent can be reached from elsewhere, so stopping it ends it there too.
        bool isReachableElsewhere = false;
        // Held by a tmux server: it keeps running after the application quits.
        bool outlivesTheApp = true;
        // The machine's name; none for this computer.
        std::optional<std::string> machine{};
        // Kept, but its machine cannot be reached to stop it.
        bool isUnreachable = false;

        bool operator==(const Session&) const = default;
    };

    std::string title;
    std::string body;
    // Shown in list order, the first as the default button.
    std::vector<Button> buttons;
    // Choosing quit would end no running session (every one outlives the application).
    bool quitEndsNothing = false;

    // None when no session runs and no terminal program would end.
    static std::optional<QuitPrompt> make(const std::vector<Session>& sessions,
                                          const std::optional<std::string>& hostingNotice, int terminals,
                                          const std::vector<std::string>& endingPrograms);
    // Quit without asking for an update's relaunch when quitting ends nothing.
    std::optional<Choice> answer(bool forUpdate) const {
        if (forUpdate && quitEndsNothing) {
            return Choice::quit;
        }
        return std::nullopt;
    }

    bool operator==(const QuitPrompt&) const = default;
};

// What Stop All and Quit could not stop, said before the application goes: the sessions and
// terminals a computer did not take the stop for, and why; they keep running there.
struct UnstoppedNotice {
    struct Program {
        // The session's name, or the name of the session a terminal stands beside.
        std::string name;
        std::string machine;
        // The machine was connected but did not answer the stop (else it is not connected).
        bool didNotAnswer = false;
        bool isTerminal = false;

        bool operator==(const Program&) const = default;
    };

    std::string title;
    std::string body;

    // None when everything was stopped.
    static std::optional<UnstoppedNotice> make(const std::vector<Program>& programs);

    bool operator==(const UnstoppedNotice&) const = default;
};

}  // namespace kestrow
