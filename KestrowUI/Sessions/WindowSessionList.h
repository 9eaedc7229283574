#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ListTier.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/AppModelTunables.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Sessions/SettledRowTiers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

class AppSettings;
class IndexStatus;
class OpenSessions;
class SessionBrowserModel;

// The session list of one window: the pins, names and tags it shows before the store has them,
// its folds, and the tiers that put the sessions not used lately under Earlier. Made and owned by
// the window's model, which answers what the list asks of the window through `Window`. Main
// thread only.
class WindowSessionList : public std::enable_shared_from_this<WindowSessionList> {
public:
    // What the list needs of its window. The window owns the list, so these reach it for as long
    // as the list lives; a task that outlives a call holds the window with `hold`.
    struct Window {
        std::function<std::shared_ptr<const void>()> hold;
        std::function<const std::optional<SessionSummary>&()> front;
        std::function<void(std::optional<SessionSummary>)> setFront;
        // The open session that stands for the summary (by key, else by conversation).
        std::function<std::optional<SessionSummary>(const SessionSummary&)> listedEntry;
        // The key takes the other's place in the window's order of use.
        std::function<void(const SessionKey& old, const SessionKey& replacement)> replaceInUseOrder;
        std::function<void(const SessionKey&)> pruneIfClosed;
        std::function<void()> save;
        std::function<bool(const SessionKey&)> holds;
        // Shows the stored session in the window.
        std::function<void(const SessionSummary&)> refresh;
        std::function<void(KestrowError)> showFailure;
        // Writes through the store in the order asked, then shows the key's stored session.
        std::function<void(const SessionKey&, std::function<void(SessionStore&)>)> edit;
        std::function<void()> closeRenameSheet;
        // Whether the window's saved state has been restored.
        std::function<bool()> hasRestored;
        std::function<const std::set<SessionKey>&()> listSelection;
        // Selects the session and scrolls the list to it.
        std::function<void(const SessionSummary&)> reveal;
        // Whether the welcome holds the group unfolded.
        std::function<bool(const ProjectKey&)> welcomeOpened;
        // Once tiers settle, the welcome keeps the newest folders unfolded while it is open.
        std::function<void()> tiersSettled;
        // Whether the window shows its list (a hidden sidebar draws none).
        std::function<bool()> showsList;
    };

    // What the window's runner says of the sessions; a window without a runner leaves these
    // empty, and nothing runs in it.
    struct Running {
        // Whether the session runs here, in the runner's sessions.
        std::function<bool(const SessionSummary&)> here;
        std::function<bool(const SessionSummary&)> elsewhere;
        std::function<bool()> anyElsewhere;
        // How many of the runner's sessions have not ended.
        std::function<int()> total;
    };

    // The shared objects the list reads; settings and index status may be absent.
    struct Services {
        std::shared_ptr<SessionStore> store;
        std::shared_ptr<const WallClock> clock;
        std::shared_ptr<AwaitableClock> timers;
        std::shared_ptr<OpenSessions> openSessions;
        Running running;
        std::shared_ptr<AppSettings> settings;
        std::shared_ptr<IndexStatus> indexStatus;
    };

    // `browser` is the window's list of sessions, which outlives this.
    WindowSessionList(Services services, const SessionBrowserModel& browser, Window window);
    WindowSessionList(const WindowSessionList&) = delete;
    WindowSessionList& operator=(const WindowSessionList&) = delete;

    // A pin or unpin shown before the store confirms it: settlesAt is absent while the write is
    // under way, then the time after which the store's own value is shown again.
    struct PendingPin {
        bool pinned = false;
        std::optional<Date> settlesAt{};
        // Which pin write entered it, so that an older write never settles a newer one's entry.
        std::uint64_t writer = 0;
        bool operator==(const PendingPin&) const = default;
    };
    std::map<SessionKey, PendingPin> pendingPins;
    static constexpr std::chrono::seconds pinSettleDelay{2};

    // Pins, names and tags.
    SessionSummary overlayPendingPin(const SessionSummary& summary);
    // Shows the pin at once and writes it; every end of the write settles or removes the entries.
    void writePins(bool pinned, const std::vector<SessionKey>& keys);
    void setPinned(bool pinned, const SessionSummary& summary);
    // Those whose pin differs from the one asked for, in one write.
    void setPinned(bool pinned, const std::vector<SessionSummary>& summaries);
    void pinInList(bool pinned, const SessionSummary& summary);
    // Closes the rename sheet and writes the name; none (or only white space) brings back the
    // automatic name.
    void rename(const SessionSummary& summary, std::optional<std::string> name);
    // Written as given; the store trims them and drops empty and repeated ones.
    void setTags(std::vector<std::string> tags, const SessionSummary& summary);

    // The person's choice of an expanded session list, with whether tabs were open then.
    struct SessionListFold {
        bool isExpanded = false;
        bool withSessionsOpen = false;
        bool operator==(const SessionListFold&) const = default;
    };

    // Folds of the session list; the window saves the groups' and the Earlier folds with itself.
    Observable<std::map<ProjectKey, bool>> groupFolds;
    Observable<std::set<ProjectKey>> openEarlier;
    Observable<std::optional<bool>> earlierProjectsOpen;
    Observable<bool> earlierFoldsTouched;
    // Notifies on every choice, equal or not.
    ObservableAlways<std::optional<SessionListFold>> sessionListFold;
    Observable<bool> foldsTouched;
    // Groups kept open for this run whatever holds the front: those the arrows crossed, and the
    // one that held the front when a click brought another session in front.
    std::set<ProjectKey> openedByNavigation;
    // Keeps open the group that holds the session in front, so that bringing another one in front
    // by a click folds nothing above the pointer.
    void keepFrontsGroupOpen();
    bool isSessionListExpanded() const;
    void setSessionListExpanded(bool expanded);
    bool isCollapsed(const ProjectGroup& group) const;
    void setExpanded(bool expanded, const ProjectGroup& group);
    void toggleCollapsed(const ProjectGroup& group);
    std::optional<SessionKey> stepAcrossGroups(int step);
    int runningTotal() const;
    int runningCount(const ProjectGroup& group) const;

    // List tiers: which sessions are current and which fold under "Earlier", settled at a few
    // moments and kept between them so rows do not jump.
    struct SettledTiers {
        SettledTiers(ThreadMap<ListTier> byThread = {}, std::optional<Date> since = std::nullopt)
            : tiers(std::make_shared<const ThreadMap<ListTier>>(std::move(byThread))), recentSince(since) {}
        // The tier of each conversation listed at the settle; shared, so that the rows' own
        // tiers know which settle they were read from.
        SettledRowTiers::Tiers tiers;
        std::optional<Date> recentSince;
        bool operator==(const SettledTiers& other) const {
            return recentSince == other.recentSince && (tiers == other.tiers || *tiers == *other.tiers);
        }
    };
    Observable<std::optional<SettledTiers>> settledTiers;
    UITask tierSettle;
    std::uint64_t tierGeneration = 0;
    DayCalendar tierCalendar = DayCalendar::current();
    Duration tierFollowDelay = AppModelTunables::tierFollowDelay;
    // The list's filter changed: the next rows settle the tiers again.
    bool settleOnNextRows = false;
    bool foldsEarlier() const;
    ListTier tier(const SessionSummary& session) const;
    void settleTiers(Duration after);
    void applyTiers(const ListActivity& activity);
    // The list the window shows now.
    void takeRows(const SessionList& rows);
    void tiersSawRows();
    void listCameIntoView();
    // Queues the first settle for the moment the first index pass settles.
    void settleTiersOnceIndexed();
    bool isLive(const SessionSummary& session) const;

    // A view that draws the list was made; it calls listDrawn() once it has drawn the store's
    // first list (its rows, its empty state or its folded header). Tiers that came before that
    // are applied then.
    void expectDrawing();
    void listDrawn();
    // Whether a view of the list is shown and has yet to draw the store's first list: that
    // drawing lays out the rows once, and what would change it waits for it.
    bool waitsForFirstDrawing() const;

    // List layout and Earlier folds.
    struct TieredGroup {
        ProjectGroup shown;
        ProjectGroup whole;
        // Rows of the group's shared list, as `shown` and `whole` hold them.
        ListedSessions current{};
        ListedSessions earlier{};
        bool operator==(const TieredGroup&) const = default;
    };
    struct ListLayout {
        std::vector<TieredGroup> current{};
        std::vector<ProjectGroup> dormant{};
        bool operator==(const ListLayout&) const = default;
    };
    enum class EarlierOpenPlace { list, switcher };
    static std::string rawValue(EarlierOpenPlace place);
    static std::optional<EarlierOpenPlace> earlierOpenPlace(std::string_view rawValue);
    Observable<std::set<ProjectKey>> earlierOpenedByNavigation;
    Observable<bool> earlierProjectsOpenedByNavigation;
    ListLayout listLayout() const;
    std::vector<ProjectGroup> drawnGroups(const ListLayout& layout) const;
    std::string projectListTitle() const;
    bool isEarlierOpen(const ProjectKey& group) const;
    bool isEarlierProjectsOpen() const;
    bool listFoldsSomething() const;
    static std::string earlierHelp(int count);
    static std::string earlierProjectsHelp(int count);
    std::optional<ShownState> liveMark(const std::vector<SessionSummary>& among) const;
    void setEarlierOpen(bool open, const ProjectKey& group);
    void setEveryEarlierOpen(bool open);
    void setEarlierProjectsOpen(bool open);
    void uncoverInList(const std::optional<SessionSummary>& session);
    void noteOpen(const SessionSummary& session, EarlierOpenPlace from) const;

private:
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<AwaitableClock> timers_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const Running running_;
    const std::shared_ptr<AppSettings> settings_;
    const std::shared_ptr<IndexStatus> indexStatus_;
    const SessionBrowserModel& browser_;
    const Window window_;
    std::uint64_t pinWrites_ = 0;
    // The last pin write that ended; each write waits for the one before it.
    Observable<std::uint64_t> pinWritesDone_;
    // The settled tiers of the listed rows, by the rows themselves: a render asks for every row's.
    mutable SettledRowTiers rowTiers_;
    Observable<bool> expectsDrawing_{false};
    Observable<bool> hasDrawnList_{false};
    // A settle's activity read before the list's first drawing, applied after it.
    std::optional<ListActivity> heldActivity_;
};

}  // namespace kestrow
