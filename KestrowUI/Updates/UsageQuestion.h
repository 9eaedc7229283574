#pragma once

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Common/WindowID.h"

#include <memory>
#include <optional>

namespace kestrow {

class AppUpdates;

// Whether, when and in which window the application asks, once, whether to share usage details
// with its update checks. Only the first main window of a run is considered, and only when this
// copy updates itself, checks automatically and the question was never answered (in the question
// or in the settings). A question not yet shown waits while the updater's own prompt is up or a
// quit is being asked; once shown it stays up until answered. Nothing of it is stored: what
// survives a run is the counters' answered flag. One for the application; main thread only.
class UsageQuestion {
public:
    explicit UsageQuestion(std::shared_ptr<AppUpdates> updates);

    const std::shared_ptr<AppUpdates>& updates() const { return updates_; }

    // A main window's content is shown; only the first call of a run decides.
    void windowAppeared(const WindowID& window);
    bool isUp(const WindowID& window) const;
    // Records the answer with the counters; the question goes down.
    void answer(bool share);

    const std::optional<WindowID>& window() const { return window_.get(); }
    bool hasGoneUp() const { return hasGoneUp_.get(); }
    void setHasGoneUp(bool up) { hasGoneUp_.set(up); }
    bool heldForQuit() const { return heldForQuit_.get(); }
    void setHeldForQuit(bool held) { heldForQuit_.set(held); }

    // The application's one question; none until start-up makes it.
    static const Observable<std::shared_ptr<UsageQuestion>>& shared();
    static void share(std::shared_ptr<UsageQuestion> question);

private:
    std::shared_ptr<AppUpdates> updates_;
    Observable<std::optional<WindowID>> window_;
    Observable<bool> hasGoneUp_{false};
    Observable<bool> heldForQuit_{false};
    bool decided_ = false;
};

}  // namespace kestrow
