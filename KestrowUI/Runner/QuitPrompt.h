#pragma once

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

    std::string title;
    std::string body;
    // Shown in list order, the first as the default button.
    std::vector<Button> buttons;
    // Choosing quit would end no running session (every one outlives the application).
    bool quitEndsNothing = false;

    bool operator==(const QuitPrompt&) const = default;
};

}  // namespace kestrow
