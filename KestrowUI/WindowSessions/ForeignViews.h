#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/OpenSessions.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class WindowSessions;

// The window's views of programs running in the person's own tmux: the ones its record names are
// reopened at start, those on a computer that has not answered yet wait for it, and a waiting
// view follows its tab when the tab's key changes. Made by the window's model; its tasks hold it
// only weakly between their waits. Main thread only.
class ForeignViews final : public std::enable_shared_from_this<ForeignViews> {
public:
    // What the views tell the window, set once by its model: its record changed.
    struct Window {
        std::function<void()> save = [] {};
    };

    ForeignViews(std::shared_ptr<SessionStore> store, std::shared_ptr<SessionRunner> runner,
                 std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<WindowSessions> sessions);
    ForeignViews(const ForeignViews&) = delete;
    ForeignViews& operator=(const ForeignViews&) = delete;

    Window window;

    // Whether a tab is a foreign view: its running program is one, or it waits for its computer.
    bool isForeignView(const SessionSummary& summary) const;
    // Reopens the views a record names (raw session keys); a text that names no session is
    // skipped. Nothing without a runner.
    void reattach(const std::vector<std::string>& saved);
    // Reopens the waiting views of a computer that answered; the keys taken, which stay awaited
    // until their reopening ends.
    std::set<SessionKey> reopen(const MachineID& machine);
    // A tab's key changed: a waiting view follows it, and so does its reopening under way.
    void moved(const SessionKey& old, const SessionKey& replacement);

    // The views waiting for their computer, those being reopened, and the keys the latter moved to.
    const std::set<SessionKey>& awaitingMachine() const { return awaitingMachine_; }
    const std::set<SessionKey>& reopening() const { return reopening_; }
    const std::map<SessionKey, SessionKey>& moves() const { return moves_; }

private:
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<WindowSessions> sessions_;
    std::set<SessionKey> awaitingMachine_;
    std::set<SessionKey> reopening_;
    // A reopening's key as its pass began, to the key its tab has now.
    std::map<SessionKey, SessionKey> moves_;
};

}  // namespace kestrow
