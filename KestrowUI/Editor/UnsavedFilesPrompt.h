#pragma once

#include <optional>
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

    // One unsaved file as the prompt names it.
    struct File {
        File(std::string displayName, std::optional<std::string> machine = std::nullopt,
             std::optional<std::string> cantBeSaved = std::nullopt,
             std::optional<std::string> cantBeSavedSentence = std::nullopt);

        // The line shown in lists.
        std::string name;
        std::string displayName;
        std::optional<std::string> machine;
        // A parenthesised reason, only for a file that cannot be saved now.
        std::optional<std::string> cantBeSaved;
        std::optional<std::string> cantBeSavedSentence;

        bool canBeSaved() const { return !cantBeSaved.has_value(); }
        bool operator==(const File&) const = default;
    };

    std::string title;
    std::string body;
    // Shown in list order, the first as the default button.
    std::vector<Button> buttons;

    // None without files.
    static std::optional<UnsavedFilesPrompt> make(const std::vector<File>& files);

    bool operator==(const UnsavedFilesPrompt&) const = default;
};

}  // namespace kestrow
