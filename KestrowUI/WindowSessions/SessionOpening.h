#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class SessionResumes;
class WindowSessions;

// The person's opening of the window's sessions from the list, the switcher and the keyboard: a
// click reveals a row, a double-click or Return opens a running session or resumes any other
// (after a look at a folder the store says went), and a single selection shows its session in
// front. Made by the window's model; its look at a folder holds it only weakly. Main thread only.
class SessionOpening : public std::enable_shared_from_this<SessionOpening> {
public:
    SessionOpening(std::shared_ptr<WindowSessions> sessions, std::shared_ptr<SessionResumes> resumes,
                   std::shared_ptr<SessionRunner> runner, std::shared_ptr<AwaitableClock> timers,
                   std::shared_ptr<SessionStore> store);
    SessionOpening(const SessionOpening&) = delete;
    SessionOpening& operator=(const SessionOpening&) = delete;

    // What the opening asks of its window; set once by the window's model.
    struct Window {
        // The summary the window knows for a key: the front's, a tab's or a listed row's.
        std::function<std::optional<SessionSummary>(const SessionKey&)> lookup =
            [](const SessionKey&) -> std::optional<SessionSummary> { return std::nullopt; };
        // The rows the window lists, among which the next waiting session is looked for.
        std::function<const SessionList&()> rows = []() -> const SessionList& {
            static const SessionList none;
            return none;
        };
        // Whether the store holds the session's conversation; none while unknown.
        std::function<std::optional<bool>(const SessionSummary&)> hasStoredConversation =
            [](const SessionSummary&) -> std::optional<bool> { return std::nullopt; };
    };
    Window window;

    // Return on the list: the one selected session's running terminal takes the keyboard, or it
    // is opened and resumed. False when no single session is selected or known.
    bool enterSelection();
    // A single selection shows its session in front, unless the front already holds it.
    void selectionChanged();
    // A click: the session is revealed (only selected when another window shows it), and a
    // running one's terminal takes the keyboard.
    void revealByClick(const SessionSummary& summary);
    // A double-click or Return: a running session opens in front with its terminal asked for, one
    // that cannot be resumed now is revealed, any other is resumed.
    void openAndResume(const SessionSummary& summary);
    // Opens the session of a key in front with its terminal asked for: the one the window knows,
    // else the store's, else a running program's. One found only once the store is read still
    // asks for the terminal with the act of this call. Unknown everywhere, nothing opens.
    void openByKey(const SessionKey& key);

    // The keyboard's steps through the tabs: the menu's numbered tab (the tab of the key where one
    // is named, else the tab at the index), the tab `step` places after the front one, and the
    // next session that waits for the person. Each opens in front, recorded as an open.
    void openRecent(int index, const std::optional<SessionKey>& named);
    void stepTab(int step);
    void openNextWaiting();

private:
    // Whether a session whose folder the store says went has no folder to resume in: neither its
    // working folder nor its project's is there. Another computer's session always has one.
    // Reads the disk: a worker's call.
    static bool hasNowhereToResume(const SessionSummary& summary);

    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<SessionResumes> resumes_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<AwaitableClock> timers_;
    const std::shared_ptr<SessionStore> store_;
};

}  // namespace kestrow
