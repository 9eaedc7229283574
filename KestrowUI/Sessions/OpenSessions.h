#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Common/WindowID.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <variant>
#include <vector>

namespace kestrow {

// The application-wide ordered list of open sessions (the tabs of every window), with which
// window shows each one in front and the marks the tabs carry. Shared by every window's model;
// main thread only.
//
// Order: sessions pinned in the list (pinned and not archived) come first, each group keeping
// its own order. With ordering by activity on, a session that answers moves to the top of the
// unpinned tabs; while a hold is in force (the pointer over a window's list, an open menu) such
// moves wait and are made together when the last hold goes, so rows never jump under the pointer.
//
// Marks, server waits and waiting moves are set only for listed keys. Removing a tab clears its
// server wait and lost mark but leaves `shownIn` and the waiting moves: a window points its front
// elsewhere itself, and a waiting key no longer listed is skipped.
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
    // Counts the reorderings the list made by itself (answered sessions moved up, the sort when
    // ordering by activity was switched on); views key the animation of moved rows on it.
    Observable<int> moves;
    Observable<std::map<SessionKey, WindowID>> shownIn;
    Observable<std::set<SessionKey>> awaitingServer;
    Observable<std::map<SessionKey, LostProcess>> lostProcess;
    Observable<bool> ordersByActivity;
    // How many times ordering by activity changed, and the order just before the latest change:
    // a reader keeping an order of its own falls back to that order once the count moved.
    Observable<int> followingTurns;
    std::vector<SessionKey> orderBeforeFollowing;
    // Windows that are not visible at present.
    std::unordered_set<WindowID> unseenWindows;

    // Called after the membership or order of `sessions` changed.
    std::function<void()> onChange;
    // Called with the old and the new key when a tab takes another session's key, before
    // `onChange`.
    std::function<void(const SessionKey&, const SessionKey&)> onReplace;

    // Queries.
    bool contains(const SessionKey& key) const;
    std::optional<WindowID> window(const SessionKey& showing) const;
    // Whether a visible window shows in front a key the predicate accepts.
    bool isInVisibleFront(const std::function<bool(const SessionKey&)>& accepts) const;
    bool isAwaitingServer(const SessionKey& key) const;
    std::optional<LostProcess> lostMark(const SessionKey& key) const;
    // Whether a dragged tab may be dropped onto `target`: while ordering by activity only onto
    // a session pinned in the list.
    bool acceptsDrop(const SessionSummary& target) const;
    // The leading sessions that are pinned in the list.
    int pinnedCount() const;
    static bool isPinned(const SessionSummary& summary) { return summary.isPinned && !summary.isArchived; }
    static bool isPinnedInList(const SessionSummary& summary) { return isPinned(summary); }
    // The keys whose move to the top waits for the holds to end, oldest first.
    const std::vector<SessionKey>& waiting() const { return waiting_; }

    // Changes.
    // A listed key's tab takes the summary in place; an unlisted one arrives as a new tab.
    void add(const SessionSummary& summary);
    // Appends, in the given order, those whose keys were not listed before the call.
    void append(const std::vector<SessionSummary>& summaries);
    // Each summary whose key is not listed at that moment arrives as a new tab.
    void list(const std::vector<SessionSummary>& summaries);
    // Replaces a tab's summary of the same key when it differs.
    void refresh(const SessionSummary& summary);
    // The new summary takes the old key's tab, server wait, lost mark and waiting place; one tab
    // remains for the new key.
    void replace(const SessionKey& old, const SessionSummary& summary);
    void remove(const std::set<SessionKey>& keys);
    // Moves `key` to the place of `target`; never across the pinned boundary.
    void move(const SessionKey& key, const SessionKey& target);

    // Records that `window` shows `key` in front in place of `old`.
    void show(const std::optional<SessionKey>& key, const std::optional<SessionKey>& old, const WindowID& window);
    void setVisible(bool visible, const WindowID& window);
    // Forgets what a closed window showed and its pointer hold.
    void windowClosed(const WindowID& window);

    void awaitServer(const std::set<SessionKey>& keys);
    void markAwaiting(const std::set<SessionKey>& keys) { awaitServer(keys); }
    // Ends the server wait of the keys the predicate accepts and gives them.
    std::set<SessionKey> stopAwaiting(const std::function<bool(const SessionKey&)>& matches);
    void markProcessLost(const std::map<SessionKey, LostProcess>& marks);
    void clearProcessLost(const std::set<SessionKey>& keys);

    // Switches ordering by activity; switching it on with `sorting` sorts the unpinned tabs by
    // their last activity, newest first.
    void setOrdersByActivity(bool on, bool sorting);
    // While ordering by activity, puts the unpinned tabs in the order of their last activity,
    // newest first, equal ones as they stood; the `undated` ones (whose dates are not known yet)
    // keep their places. Each of them that a refresh or a replace dates later sorts the tabs
    // again (once the holds end), so the order is whole once the dates have come.
    void sortByActivity(const std::set<SessionKey>& undated);
    // A session answered a turn: its tab moves to the top of the unpinned ones (or waits for the
    // holds to end) while ordering by activity.
    void moveToTop(const SessionKey& key);
    // Inserts (on) or removes a hold; removing the last one moves the waiting tabs up together.
    void hold(const Hold& hold, bool on);
    // Removes every window's pointer hold; a menu hold stays.
    void releasePointers();

    // Whether a session of `a` arrives beside sessions of `b`: the same machine and the same
    // repository root, or `a` a plain folder inside `b`'s repository. Not symmetric.
    static bool sameProject(const std::optional<ProjectRef>& a, const std::optional<ProjectRef>& b);

private:
    std::size_t arrivalIndex(const SessionSummary& summary, const std::vector<SessionSummary>& list) const;
    void arrive(const SessionSummary& summary, std::vector<SessionSummary>& list);
    static void settle(std::vector<SessionSummary>& list);
    void moveUp(const std::vector<SessionKey>& keys);
    void changed();
    void wait(const SessionKey& key);

    void sortAgain();

    std::vector<SessionKey> waiting_;
    // The tabs the last sort left in place for want of a date, and whether a sort waits for the
    // holds to end.
    std::set<SessionKey> undated_;
    bool sortWaits_ = false;
};

}  // namespace kestrow
