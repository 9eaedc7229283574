#pragma once

#include <string>
#include <vector>

namespace kestrow {

// What to ask before quitting while editor files have unsaved changes: the buffer store makes it,
// the quit guard shows it and acts on the chosen button's choice.
struct UnsavedFilesPrompt {
    enum class Choice { saveAll, discard, cancel };

    struct Button {
        std::string title;
        Choice choice = Choice::cancel;

        bool operator==(const Button&) const = default;
    };

    std::string title;
    std::string body;
    // Shown in list order, the first as the default button.
    std::vector<Button> buttons;

    bool operator==(const UnsavedFilesPrompt&) const = default;
};

}  // namespace kestrow
