#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// A modal warning alert that asks the user to choose among buttons. Main thread only: ask()
// blocks the main thread in a nested event loop until the user answers, as a modal alert does.
struct ModalAlert {
    using Presenter = std::function<std::optional<int>(const std::string& title, const std::string& body,
                                                       const std::vector<std::string>& buttons)>;

    // Shows the title as the alert's text and the body as its informative text, with one button
    // per title in the given order, the first being the default (Return). Answers the index of
    // the pressed button, or none when the alert ends without one of its buttons.
    static std::optional<int> ask(const std::string& title, const std::string& body,
                                  const std::vector<std::string>& buttons);

    // Replaces the alert with a scripted answer for tests; nullptr brings the real alert back.
    static void setPresenterForTesting(Presenter presenter);
};

}  // namespace kestrow
