#pragma once

#include <QCoro/QCoroTask>

class QWidget;

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// A warning alert that asks the user to choose among buttons. Main thread only: ask() opens it
// modal to the active window, else to the visible main window (no event loop of its own) and the awaiting coroutine resumes with
// the answer.
struct ModalAlert {
    using Presenter = std::function<std::optional<int>(const std::string& title, const std::string& body,
                                                       const std::vector<std::string>& buttons)>;

    // Shows the title as the alert's text and the body as its informative text, with one button
    // per title in the given order, the first being the default (Return). Answers the index of
    // the pressed button, or none when the alert ends without one of its buttons.
    // The title bar shows `windowTitle`, or the title when it is empty: a question too long for
    // the alert's width names itself there in a few words, which the window manager does not cut.
    // Taken by value: the alert outlives the caller's full expression.
    static QCoro::Task<std::optional<int>> ask(std::string title, std::string body, std::vector<std::string> buttons,
                                               std::string windowTitle = {});

    // The window an alert or a prompt opened now stays in front of: the active one, else the shown
    // main window (at start-up none may be active yet). Without a parent a box is made transient
    // for a hidden window, and a click on the shown one covers it for good. None while no window
    // shows.
    static QWidget* windowSpokenFor();

    // Replaces the alert with a scripted answer for tests; nullptr brings the real alert back.
    static void setPresenterForTesting(Presenter presenter);
};

}  // namespace kestrow
