#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UsageWeek.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Overview/OverviewCard.h"
#include "KestrowUI/Overview/OverviewCardSize.h"
#include "KestrowUI/Overview/OverviewHost.h"
#include "KestrowUI/Overview/SessionOverviewModel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class OpenSessions;
class SessionRunner;

// The overview of one window: whether the person asked for it, the session it goes back to,
// the cards' size and kept order, and the cards themselves, read from the open sessions, the
// runner and the application's reader of excerpts. The overview screen is made with it. Main
// thread only.
class WindowOverview final : public OverviewHost, public std::enable_shared_from_this<WindowOverview> {
public:
    // What the overview reads of the window it shows in and asks of it; the window sets these as
    // it wires the overview. A hook left unset answers nothing and does nothing.
    struct Window {
        // The window's front session.
        std::function<std::optional<SessionSummary>()> front;
        // No welcome is due in the window, so that an empty front shows the overview by itself.
        std::function<bool()> hasNoWelcome;
        // Whether the window shows, and whether another window holds the session.
        std::function<bool()> isVisible;
        std::function<bool(const SessionKey&)> isHeldElsewhere;
        // The session as the window lists it, and the session of a key, in the window or the store.
        std::function<std::optional<SessionSummary>(const SessionSummary&)> listedEntry;
        std::function<std::optional<SessionSummary>(const SessionKey&)> session;
        // Whether the session's own state cannot be told now (its computer is out of reach).
        std::function<bool(const SessionSummary&)> isRunningStateUnknown;
        std::function<std::optional<MachineBadge>(const std::optional<MachineID>&)> machineBadge;
        // Whether the store holds the session's conversation; none until it answers.
        std::function<std::optional<bool>(const SessionSummary&)> hasStoredConversation;
        // A folder's name as the session list shows it; without one, the folder's own name.
        std::function<std::string(const ProjectRef&)> folderName;
        // How the window words a machine's transcript that is not copied here yet, when it says.
        std::function<std::optional<std::string>(const MachineID&)> copyWords;
        // The overview comes on: the switcher goes, and the front with its keyboard ask and the
        // list's selection.
        std::function<void()> hideSwitcher;
        std::function<void()> clearFront;
        // Going back: the session opened as its tab, or revealed.
        std::function<void(const SessionSummary&)> open;
        std::function<void(const SessionSummary&)> reveal;
        // As a plain click on the session's tab.
        std::function<void(const SessionSummary&)> openTab;
        std::function<void()> saveWindowState;
    };

    // `reader`: the application's one reader of the cards' excerpts. Without a runner every card
    // is of a session that does not run, painted in the built-in light theme.
    WindowOverview(std::shared_ptr<SessionOverviewModel> reader, std::shared_ptr<OpenSessions> openSessions,
                   std::shared_ptr<SessionRunner> runner, std::shared_ptr<const WallClock> clock);
    ~WindowOverview() override;
    WindowOverview(const WindowOverview&) = delete;
    WindowOverview& operator=(const WindowOverview&) = delete;

    Window window;

    // The person asked for the overview.
    Observable<bool> isAsked;
    // The ask that the overview's grid take the keyboard, made when the person asks for the
    // overview: the overview hands it to the window's keyboard owner once it shows.
    Observable<std::optional<KeyboardAsk<>>> gridToFocus;
    Observable<OverviewCardSize> overviewCardSize{OverviewCardSize::medium};
    // The person chose the size in this window, so a late restore keeps it.
    Observable<bool> overviewCardSizeTouched;
    Observable<std::optional<SessionSummary>> overviewReturn;
    bool overviewReturnWasListed = false;
    // The open sessions' order and the list's ordering count when the overview came on screen:
    // the cards keep that order while the list follows activity.
    Observable<std::optional<std::vector<SessionKey>>> overviewOrder;
    Observable<int> overviewFollowingTurns{0};

    // The overview stands in for the session: nothing is in front, a session is open somewhere,
    // and the person asked for it or no welcome is due.
    bool isShowingOverview() const;
    bool canShowOverview() const;
    // Showing only because nothing is in front.
    bool isOverviewUnasked() const;
    void toggleOverview();
    void showOverview();
    void leaveOverview() override;
    std::optional<SessionSummary> overviewReturnTarget() const;
    // A session came to the front: the overview is no longer asked, and gives up the session it
    // would return to. Answers that session when no list holds it and it is not the front, for the
    // window to let go of once its program has ended.
    std::optional<SessionKey> sessionCameToFront(const SessionKey& front);
    // Whether the overview would return to the session.
    bool returnsTo(const SessionKey& key) const;
    // The session the overview would return to that no list holds.
    std::optional<SessionKey> unlistedReturn() const;
    bool canLeaveOverview() const;
    void setOverviewCardSize(OverviewCardSize size);
    // As a plain click on the session's tab.
    void openFromOverview(const SessionSummary& session);
    // The cards in display order, built afresh from the open sessions, the runner and the
    // overview model's reads.
    std::vector<OverviewCard> overviewCards() const;
    OverviewCard::State overviewState(const SessionSummary& session) const;
    bool savedNothing(const SessionSummary& session, const OverviewCard::State& state) const;
    // What the overview model reads for the session: the conversation its terminal writes when
    // that is another one, with what makes it due again.
    SessionOverviewModel::Source overviewSource(const SessionSummary& session) const;
    SessionOverviewModel::Sources overviewSources() const;
    std::optional<std::vector<SessionKey>> overviewKeeps() const;
    // The overview screen came on screen: the order is kept from now and the window reads.
    void startOverview() override;
    // It left the screen: this window no longer reads, and the kept order is forgotten.
    void stopOverview() override;

    std::vector<OverviewCard> cards() const override { return overviewCards(); }
    OverviewCardSize cardSize() const override { return overviewCardSize.get(); }
    bool overviewAsked() const override { return isAsked.get(); }
    std::optional<KeyboardAsk<>> overviewToFocus() const override { return gridToFocus.get(); }
    void overviewTookFocus() override { gridToFocus.set(std::nullopt); }
    void open(const SessionSummary& session) override { openFromOverview(session); }
    void setCardSize(OverviewCardSize size) override { setOverviewCardSize(size); }
    std::optional<std::string> copyWords(const MachineID& machine) const override;
    Date now() const override;

private:
    // Counts one use in the runner's usage counters, when there are any.
    void countUse(UsageWeek::Feature feature) const;

    const std::shared_ptr<SessionOverviewModel> reader_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<const WallClock> clock_;
};

}  // namespace kestrow
