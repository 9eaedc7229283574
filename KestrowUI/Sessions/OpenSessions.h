#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Windows/WindowID.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace kestrow {

// The application-wide ordered list of open sessions (the tabs of every window), with which
// window shows each one in front and the marks the tabs carry. Shared by every window's model;
// main thread only.
//
// Order: sessions pinned in the list (pinned and not archived) come first, each group keeping
// its own order.
class OpenSessions {
public:
    // A tab whose program is gone, with the execution it had.
    struct LostProcess {
        std::optional<ExecutionID> execution{};
        bool operator==(const LostProcess&) const = default;
    };

    // A reason to keep the order still: the pointer over a window's open-sessions section, or an
    // open menu. Two pointer holds are one when their windows are the same window.
    struct MenuHold {
        bool operator==(const MenuHold&) const = default;
        auto operator<=>(const MenuHold&) const = default;
    };
    struct Hold {
        std::variant<WindowID, MenuHold> reason;
        static Hold pointer(WindowID window) { return Hold{std::move(window)}; }
        static Hold menu() { return Hold{MenuHold{}}; }
        bool isMenu() const { return std::holds_alternative<MenuHold>(reason); }
        bool operator==(const Hold&) const = default;
        bool operator<(const Hold& other) const;
    };

    Observable<std::vector<SessionSummary>> sessions;
    Observable<std::set<Hold>> holds;
    // Counts up each time the list reorders itself by activity.
    Observable<int> moves;
    Observable<std::map<SessionKey, WindowID>> shownIn;
    Observable<std::set<SessionKey>> awaitingServer;
    Observable<std::map<SessionKey, LostProcess>> lostProcess;
    Observable<bool> ordersByActivity;

    // Called after every change of the list.
    std::function<void()> onChange;
    // Called with the old and the new key when a tab takes another session's key.
    std::function<void(const SessionKey&, const SessionKey&)> onReplace;

    bool contains(const SessionKey& key) const;
    // Replaces the tab of the same key in place, or adds a tab at the end.
    void add(const SessionSummary& summary);
    // Appends those whose keys are not open yet.
    void append(const std::vector<SessionSummary>& summaries);
    void remove(const std::set<SessionKey>& keys);
    // The new summary takes the old key's tab and marks; one tab remains for the new key.
    void replace(const SessionKey& old, const SessionSummary& summary);
    // Replaces a tab's summary of the same key when it differs.
    void refresh(const SessionSummary& summary);
    // Moves a key that has new activity to the top, after the pinned ones; while any hold is
    // present the move waits for the last hold to go.
    void moveToTop(const SessionKey& key);

    // Inserts (on) or removes a hold; removing the last one applies the waiting moves in one
    // step, each key once, in the order of its latest arrival.
    void hold(const Hold& hold, bool on);
    // Removes every window's pointer hold; a menu hold stays.
    void releasePointers();
    // The leading sessions that are pinned in the list.
    int pinnedCount() const;
    // Whether a dragged tab may be dropped onto `target`: while ordering by activity only onto
    // a session pinned in the list.
    bool acceptsDrop(const SessionSummary& target) const;
    // Moves `key` to the place of `target`; never across the pinned boundary.
    void move(const SessionKey& key, const SessionKey& target);
    // Whether a session of `a` arrives beside sessions of `b`: the same machine and the same
    // repository root, or `a` a plain folder inside `b`'s repository. Not symmetric.
    static bool sameProject(const std::optional<ProjectRef>& a, const std::optional<ProjectRef>& b);

    // Records that `window` shows `key` in front in place of `old`.
    void show(const std::optional<SessionKey>& key, const std::optional<SessionKey>& old, const WindowID& window);
    std::optional<WindowID> window(const SessionKey& showing) const;
    // Forgets what a closed window showed.
    void windowClosed(const WindowID& window);

    void markProcessLost(const std::map<SessionKey, LostProcess>& marks);
    void clearProcessLost(const std::set<SessionKey>& keys);
    std::optional<LostProcess> lostMark(const SessionKey& key) const;
    void markAwaiting(const std::set<SessionKey>& keys);
    std::set<SessionKey> stopAwaiting(const std::function<bool(const SessionKey&)>& matches);

    static bool isPinnedInList(const SessionSummary& summary) { return summary.isPinned && !summary.isArchived; }

private:
    void publish(std::vector<SessionSummary> list);
    void applyWaitingMoves();

    std::vector<SessionKey> waitingMoves_;
};

}  // namespace kestrow
