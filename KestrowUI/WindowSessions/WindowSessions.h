#pragma once

#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/SessionTabs.h"
#include "KestrowUI/WindowSessions/StartingSessions.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kestrow {

class OpenSessions;

// The sessions of one window: the session in front, the order its tabs were used in, the list's
// selection, the terminal asked to take the keyboard, which tab stands for a running session, and
// the tab operations (open, reveal, close, put away, relinquish). The views read it and ask it
// directly; what a change means to the rest of the window (the preview, the tab strip, the other
// windows, the record) reaches the window through `Window`. Made and owned by the window's model.
// Main thread only.
class WindowSessions final : public SessionTabs {
public:
    // What the sessions tell their window. The window owns them, so these reach it for as long
    // as the sessions live.
    struct Window {
        // The front session was stored (notifying only on a change); runs with the one before.
        std::function<void(const std::optional<SessionSummary>&)> frontChanged = [](const std::optional<SessionSummary>&) {};
        // The tabs or the front changed what the window's record holds.
        std::function<void()> save = [] {};
        // The preview shows the session opened or revealed, or the front that a close or
        // hand-over left.
        std::function<void(const SessionSummary&)> loadPreview = [](const SessionSummary&) {};
        std::function<void()> showFrontPreview = [] {};
        // The tab strip's group selection, which an open of a tab outside it clears.
        std::function<std::set<SessionKey>()> tabSelection = [] { return std::set<SessionKey>{}; };
        std::function<void()> clearTabSelection = [] {};
        // An open puts the switcher away.
        std::function<void()> hideSwitcher = [] {};
        // The window asks for another window to be brought forward.
        std::function<void(const WindowID&)> raiseWindow = [](const WindowID&) {};
        // The other window that shows the session gives it up, or gives its terminal the keyboard.
        std::function<void(const SessionKey&)> relinquishElsewhere = [](const SessionKey&) {};
        std::function<void(const SessionKey&)> takeKeyboardElsewhere = [](const SessionKey&) {};
        // The session came back to the front: the shell beside it takes the keyboard under the
        // act when a shell had it as the session was left; false when its terminal is to have it.
        std::function<bool(const SessionSummary&, KeyboardOwner::Act)> keyboardToShell =
            [](const SessionSummary&, KeyboardOwner::Act) { return false; };
        // A close that cannot be done now is refused with the desktop's sound.
        std::function<void()> beep = [] {};
        // A running session's close-or-stop: the window stops it or asks first, and closes its
        // tab (unless pinned) when it ended meanwhile.
        std::function<void(const SessionSummary&)> stopOrAsk = [](const SessionSummary&) {};
        // A tab that took a new key: the window that shows its old key follows it, and the tab
        // strip's selection keeps it.
        std::function<void(const SessionKey&, const SessionSummary&)> followElsewhere =
            [](const SessionKey&, const SessionSummary&) {};
        std::function<void(const SessionKey&, const SessionKey&)> followTabSelection =
            [](const SessionKey&, const SessionKey&) {};
    };

    // Opens are recorded in the store, at the clock's time, where both are given.
    WindowSessions(WindowID window, std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<SessionRunner> runner,
                   std::shared_ptr<SessionStore> store = nullptr, std::shared_ptr<const WallClock> clock = nullptr);
    ~WindowSessions() override = default;
    WindowSessions(const WindowSessions&) = delete;
    WindowSessions& operator=(const WindowSessions&) = delete;

    // Set once by the window's model.
    Window window;

    // The sessions that show as starting while they resume or restart.
    const std::shared_ptr<StartingSessions> starting = std::make_shared<StartingSessions>();

    // The session in front.
    const std::optional<SessionSummary>& openSession() const { return openSession_.get(); }
    // Stores the front session (notifying only on a change) and then tells the window.
    void setOpenSession(std::optional<SessionSummary> session);
    // The tabs, shared by every window.
    const std::vector<SessionSummary>& openTabs() const;
    // The tab is marked as one whose process was lost.
    bool hasLostMark(const SessionKey& key) const;

    // The keys selected in the session list.
    Observable<std::set<SessionKey>> listSelection;

    // The session whose terminal takes the keyboard next, with the act it was asked under: the
    // terminal may attach only later, and gives way to any act since.
    Observable<std::optional<KeyboardAsk<SessionKey>>> terminalToFocus;
    // Asks for the keyboard in the session's terminal, as an act now or for an earlier one.
    void askForTerminal(const SessionKey& key);
    void askForTerminal(const SessionKey& key, KeyboardOwner::Act act);
    // Hands the keyboard to what had it in the session's tab: the shell beside it that had it
    // when the person left, else its terminal.
    void keyboardToTab(const SessionSummary& summary, KeyboardOwner::Act act);
    // The front tab's, as an act now: the tab that comes to the front once the one that had the
    // keyboard was closed.
    void keyboardToNewFront();
    // Hands the keyboard to the terminal of the front session's program (its own key while the
    // runner holds none), as an act now.
    void focusFrontTerminal();
    // Whether the terminal asked for is the session's.
    bool asksForTerminal(const SessionKey& key) const;

    // The tabs' keys, the last used first.
    Observable<std::vector<SessionKey>> useOrder;
    // The tab in front whose session another window or tab is taking over: changing the front
    // does not release it meanwhile.
    std::optional<SessionKey> handingOver;
    // Puts the key first in the use order, once.
    void noteUsed(const SessionKey& key);
    // The last used tab that no other window shows and that is not among `avoiding`.
    std::optional<SessionSummary> mostRecentlyUsed(const std::set<SessionKey>& avoiding) const;

    // Which window holds a session, and what runs under a tab.
    bool holds(const SessionKey& key) const override;
    bool isHeldElsewhere(const SessionKey& key) const override;
    std::optional<SessionKey> runningKey(const SessionSummary& summary) const;
    // The key the runner holds the session's program under, ended or not; the session's own key
    // when it holds none.
    SessionKey executionKey(const SessionSummary& summary) const;
    // What the session's running program last reported doing; none when nothing runs under it.
    std::optional<ReportedActivity> activity(const SessionSummary& summary) const;
    // Whether the window cannot tell if the session runs: it runs nowhere here while another
    // window's answer about it is unknown, or its computer is out of reach. Never without a runner.
    bool isRunningStateUnknown(const SessionSummary& summary) const;
    // The tab that stands for the summary: the same key, the same conversation, or what runs
    // under the same key.
    std::optional<SessionSummary> listedEntry(const SessionSummary& summary) const;
    // The open session that stands for a running program.
    std::optional<SessionKey> tabOf(const SessionRunner::Running& running) const;
    // Whether a visible window, this one or another, shows the running program's session in
    // front; `lookup` gives the summary this window knows for a key, if any.
    bool isInAnyFront(const SessionRunner::Running& running,
                      const std::function<std::optional<SessionSummary>(const SessionKey&)>& lookup) const;
    // The runner counts the latest turn of the front session's program as seen.
    void markFrontRead();
    // What a running session shows before the store knows it.
    static SessionSummary summary(const SessionRunner::Running& running);
    // The name of a session the store does not know yet: "New Codex session" for a key that names
    // the agent's conversation, or for a launch whose agent is up or has ended; "Codex · starting"
    // for a launch whose agent is `starting`.
    static std::string provisionalName(ProviderID provider, const SessionKey& key, bool starting);
    // Whether a launch's agent is starting still: it runs, writes no conversation of its own and
    // has said nothing of what it does.
    static bool isStarting(const SessionRunner::Running& record);
    // The key of the first summary that stands for a live session.
    static std::optional<SessionKey> listedTab(
        const SessionRunner::Running& running, const std::vector<SessionSummary>& among,
        const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving);
    static bool row(const SessionSummary& row, const SessionRunner::Running& running,
                    const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving);

    // The tab the menu's numbered item opens: the tab of the key where one is named (the list
    // may have moved since the menu was drawn), else the tab at the index.
    std::optional<SessionSummary> recentTab(int index, const std::optional<SessionKey>& named) const;
    // The tab `step` places after the front one among those this window may show, wrapping; none
    // with fewer than two.
    std::optional<SessionSummary> steppedTab(int step) const;

    // The tabs besides `kept` that Close Other Tabs closes: those this window may show that are
    // not pinned, run nothing, hold no shells and wait for no server.
    std::vector<SessionSummary> otherClosableTabs(const SessionSummary& kept) const;

    // Opens the session in front, as the last used tab where it may be listed, with its terminal
    // asked for as an act now or, for an open that comes late (once a launch is known), for the
    // act that asked for it. A session another window shows raises that window instead. The
    // window hears in this order: the front, the list selection, the terminal, the preview, the
    // runner, the tabs, the switcher, the record, and then the store.
    void open(const SessionSummary& summary, bool recordingOpen);
    void open(const SessionSummary& summary, bool recordingOpen, KeyboardOwner::Act act);
    // Shows the session in front and selects it in the list, without asking for its terminal;
    // one another window shows is only selected.
    void reveal(const SessionSummary& summary);
    // The key the session list was last asked to reveal; a reveal of the window clears it.
    Observable<std::optional<SessionKey>> revealTarget;
    // Another window shows the session: it is raised, and its terminal takes the keyboard.
    bool claimedElsewhere(const SessionKey& key);
    // The front session's running terminal takes the keyboard, when the key is in front.
    void takeKeyboard(const SessionKey& key);

    // Closes the session's tab: one that must stay (pinned, running, holding shells, waiting for
    // its server) is only put away, else it is dropped from every window; another window that
    // shows it gives it up, and the front falls back to the last used tab.
    void close(const SessionSummary& summary) override;
    // The close-or-stop button: a pinned tab that runs nothing stays, one that waits for its
    // server is refused, one that runs nothing is closed, and a running one goes to the window.
    void closeOrStop(const SessionSummary& summary) override;
    // Closes the tabs `otherClosableTabs` names, fronts `kept` unless another window shows it,
    // and has the runner forget what ran under the closed ones.
    void closeOtherSessions(const SessionSummary& kept) override;
    // Gives up the front session for another window or tab taking it over: the front falls back
    // to the last used tab not among `avoiding`.
    void relinquish(const SessionKey& key, const std::set<SessionKey>& avoiding);
    // `key` takes the place of `target` among the tabs.
    void moveTab(const SessionKey& key, const SessionKey& target) override;
    // Drops the key's tab once nothing keeps it listed.
    void pruneIfClosed(const SessionKey& key);
    // Lists the session a shell opened beside, as the last used tab.
    void listForShell(const SessionSummary& summary);
    // Whether the session keeps a tab when it is not in front: pinned, waiting for its server,
    // marked as lost, holding shells or running. Everything is listed without a runner.
    bool isListable(const SessionSummary& summary) const;
    // The runner forgets the key's ended program once no tab or window holds it.
    void releaseIfEnded(const SessionKey& key);
    // As the window closes: the runner forgets the front session's ended program (or, without a
    // front, that of `behind`, the session shown before) once no tab or other window holds it.
    void forgetEndedFront(const std::optional<SessionKey>& behind);

    // A session that waits for the person, at its place among the window's candidates.
    struct WaitingSession {
        int position = 0;
        // Waits on the person's answer rather than on a finished turn.
        bool isBlocked = false;
        bool operator==(const WaitingSession&) const = default;
    };
    // The place of the next waiting session after `after`, wrapping; blocked ones go first.
    static std::optional<int> nextWaiting(const std::vector<WaitingSession>& sessions, std::optional<int> after);
    // The next session after the front one that waits for the person, among the tabs and the
    // live sessions that are no tabs (shown as their `rows` entry where the list has one).
    std::optional<SessionSummary> nextWaitingSession(const SessionList& rows) const;

    // Following the list and the runner. A row's fresh summary reaches the runner, the front
    // when it holds it, and its tab.
    void refresh(const SessionSummary& summary);
    // The front and the tabs take the fresher summary `fresher` gives for their key (none for a
    // key the list does not hold); an equal one changes nothing.
    void takeFresher(const std::function<const SessionSummary*(const SessionKey&)>& fresher);
    // Gives each pinned summary that `mayShow` and that no tab stands for a tab, in order.
    void listPinned(const std::vector<const SessionSummary*>& summaries,
                    const std::function<bool(const SessionSummary&)>& mayShow);
    // The runner hears of every tab as it stands.
    void noteTabs();
    // The first tab among `oldKeys` takes the summary's key; the window showing it follows.
    void replaceTab(const std::vector<SessionKey>& oldKeys, const SessionSummary& summary);
    // This window follows a tab whose key changed: the front, the use order, the terminal asked
    // for and the selections keep the session under its new key.
    void follow(const SessionKey& old, const SessionSummary& summary);
    // The front takes its tab's fresher summary.
    void frontFollowsItsTab();
    // Lost marks come off the tabs the runner holds again.
    void settleLostMarks();
    // Lists the live sessions (or the one just recorded) that no tab stands for, as their row
    // among `rows` where there is one.
    void listRunning(const SessionList& rows);
    void listRecorded(const SessionRunner::Running& running, const SessionList& rows);
    // Whether a tab of this window stands for the live session.
    bool lists(const SessionRunner::Running& running) const;
    // Whether the front session is the execution's, or runs under it.
    bool isShowing(const SessionKey& execution) const;

private:
    // Writes the time of an open to the store, off the window's thread.
    void recordOpen(const SessionKey& key);
    // Takes the tab out of the use order (and out of front), keeping it listed.
    void putAway(const SessionKey& key, const SessionKey& releasing);
    // Takes the tab out of every window.
    void drop(const SessionKey& key, const SessionKey& releasing);

    const WindowID windowID_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<const WallClock> clock_;
    Observable<std::optional<SessionSummary>> openSession_;
};

}  // namespace kestrow
