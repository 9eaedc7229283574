/*
 * Keeps one window's overview state: whether it was asked for, which session to go back to, the
 * card size and the order the cards started in. showOverview() notes the front session and clears
 * it; sessionCameToFront() or leaveOverview() ends the request. While the overview is on screen,
 * startOverview() has the shared reader model fetch excerpts, and overviewCards() joins those with
 * the open sessions and the runner's state. The window is reached through optional callbacks, each
 * tested before it is called, and the runner may be absent too.
 */
#include "KestrowUI/Overview/WindowOverview.h"

#include "KestrowUI/Overview/OverviewCardOrder.h"
#include "KestrowUI/Overview/OverviewExcerpt.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Usage/UsageCounters.h"

#include <set>

namespace kestrow {

namespace {

// Without a runner the cards are painted in the built-in light theme at the terminals' size.
TerminalAppearance lightAppearance() {
    const TerminalTheme& theme = TerminalTheme::kestrowLight();
    const auto colour = [](const ThemeColor& c) { return QColor(c.red, c.green, c.blue); };
    return {colour(theme.background), colour(theme.foreground), TerminalViewRegistry::terminalFont(TerminalViewRegistry::defaultFontSize())};
}

}  // namespace

WindowOverview::WindowOverview(std::shared_ptr<SessionOverviewModel> reader, std::shared_ptr<OpenSessions> openSessions,
                               std::shared_ptr<SessionRunner> runner, std::shared_ptr<const WallClock> clock)
    : reader_(std::move(reader)), openSessions_(std::move(openSessions)), runner_(std::move(runner)), clock_(std::move(clock)) {}

WindowOverview::~WindowOverview() = default;

// Being shown is derived, not stored: a front session or an empty list hides the overview even
// when isAsked is set, and a window without a welcome pane shows it unasked.
bool WindowOverview::isShowingOverview() const {
    if ((window.front && window.front()) || openSessions_->sessions.get().empty()) return false;
    return isAsked.get() || (window.hasNoWelcome && window.hasNoWelcome());
}

bool WindowOverview::canShowOverview() const { return !openSessions_->sessions.get().empty(); }

bool WindowOverview::isOverviewUnasked() const { return isShowingOverview() && !isAsked.get(); }

// An overview showing unasked is not left but turned into an asked-for one, which also gives its
// grid the keyboard.
void WindowOverview::toggleOverview() {
    if (isShowingOverview() && isAsked.get()) {
        leaveOverview();
    } else {
        showOverview();
    }
}

void WindowOverview::showOverview() {
    if (openSessions_->sessions.get().empty()) {
        return;
    }
    if (isShowingOverview() && isAsked.get()) {
        return;
    }
    if (window.hideSwitcher) window.hideSwitcher();
    // Read before clearFront() below, after which there is no front session to remember. With none
    // in front, an earlier return session stays stored.
    if (auto front = window.front ? window.front() : std::nullopt) {
        overviewReturn.set(front);
        // Remembered now because the session may leave the list later; the flag decides how the
        // return is looked up and whether it is opened or revealed.
        overviewReturnWasListed = openSessions_->contains(front->key);
    }
    // Set while the front session still hides the overview, so clearing the front goes straight to
    // an asked-for overview with its keyboard request in place.
    isAsked.set(true);
    gridToFocus.set(KeyboardAsk<>::now());
    countUse(UsageWeek::Feature::overview);
    if (window.clearFront) window.clearFront();
    // Comes last so that the saved state includes the cleared front.
    if (window.saveWindowState) window.saveWindowState();
}

void WindowOverview::countUse(UsageWeek::Feature feature) const {
    if (!runner_) return;
    if (const std::shared_ptr<UsageCounters> counters = runner_->usage.lock()) {
        counters->record(UsageWeek::Event::used(feature));
    }
}

// Ends the request and returns the key of an unlisted session the overview would have gone back
// to, if another one came to the front instead. With unlisted A stored, bringing B to the front
// returns A; bringing A itself returns nothing.
std::optional<SessionKey> WindowOverview::sessionCameToFront(const SessionKey& front) {
    isAsked.set(false);
    gridToFocus.set(std::nullopt);
    // Taken before the reset below, since unlistedReturn() reads the value being cleared.
    const auto left = unlistedReturn();
    if (overviewReturn.get()) overviewReturn.set(std::nullopt);
    return left && *left != front ? left : std::nullopt;
}

bool WindowOverview::returnsTo(const SessionKey& key) const {
    const auto& back = overviewReturn.get();
    return back && back->key == key;
}

std::optional<SessionKey> WindowOverview::unlistedReturn() const {
    const auto& back = overviewReturn.get();
    return back && !overviewReturnWasListed ? std::optional(back->key) : std::nullopt;
}

// Gives a session only while the overview shows and going back is possible. overviewCards() marks
// its card with the same answer, so the marked card and leaveOverview() agree.
std::optional<SessionSummary> WindowOverview::overviewReturnTarget() const {
    if (!isShowingOverview()) {
        return std::nullopt;
    }
    const auto& stored = overviewReturn.get();
    if (!stored) {
        return std::nullopt;
    }
    std::optional<SessionSummary> candidate;
    if (overviewReturnWasListed) {
        // A session that was listed must still be listed; one closed in the meantime is no longer
        // a place to go back to.
        candidate = window.listedEntry ? window.listedEntry(*stored) : std::nullopt;
        if (!candidate) {
            return std::nullopt;
        }
    } else {
        candidate = window.session ? window.session(stored->key) : std::nullopt;
        // A session that was never listed has no such test, so the summary stored when the
        // overview opened serves if the window knows no newer one.
        if (!candidate) candidate = stored;
    }
    // Applies to both kinds: a session held elsewhere is not taken back from here.
    if (window.isHeldElsewhere && window.isHeldElsewhere(candidate->key)) {
        return std::nullopt;
    }
    return candidate;
}

void WindowOverview::leaveOverview() {
    // This path leaves isAsked and the stored return alone; sessionCameToFront() is what clears
    // them.
    if (auto target = overviewReturnTarget()) {
        if (overviewReturnWasListed) {
            if (window.open) window.open(*target);
        } else {
            if (window.reveal) window.reveal(*target);
        }
        return;
    }
    // With nowhere to return to, only the request is withdrawn. A window without a welcome pane
    // then goes on showing the overview, unasked.
    if (isShowingOverview() && isAsked.get()) {
        isAsked.set(false);
        gridToFocus.set(std::nullopt);
    }
}

bool WindowOverview::canLeaveOverview() const {
    if (overviewReturnTarget()) {
        return true;
    }
    // Without a welcome pane there is nothing else to go back to.
    return false;
}

void WindowOverview::setOverviewCardSize(OverviewCardSize size) {
    // Choosing the current size again neither marks the size as touched nor saves the window
    // state.
    if (size == overviewCardSize.get()) {
        return;
    }
    overviewCardSizeTouched.set(true);
    overviewCardSize.set(size);
    if (window.saveWindowState) window.saveWindowState();
}

void WindowOverview::openFromOverview(const SessionSummary& session) {
    if (window.openTab) window.openTab(session);
}

// Tells the reader model which transcript a card depends on and how fresh it is. The model
// compares whole Source values, so a change in any field set here makes the session due for
// reading.
SessionOverviewModel::Source WindowOverview::overviewSource(const SessionSummary& session) const {
    SessionOverviewModel::Source source{session.key, session.lastActivityAt, std::nullopt, false};
    if (!runner_) return source;
    const auto held = runner_->heldKey(session);
    const auto record = held ? runner_->runningRecord(*held) : std::nullopt;
    if (!record) return source;
    std::set<SessionKey> written;
    // Conversations without a key are skipped, and the set folds repeats into one. Two different
    // keys leave it unclear which to follow, so the session's own transcript stays.
    for (const auto& conversation : record->writing) {
        if (auto key = conversation.sessionKey()) written.insert(std::move(*key));
    }
    // An agent that went on in a new conversation in the same terminal is followed there.
    if (written.size() == 1 && *written.begin() != session.key) source.transcript = *written.begin();
    // An ended record can still redirect the transcript above, but it reports no activity and does
    // not count as live.
    if (!record->hasEnded()) {
        source.activity = record->activity;
        source.isLive = true;
    }
    return source;
}

SessionOverviewModel::Sources WindowOverview::overviewSources() const {
    SessionOverviewModel::Sources sources;
    for (const auto& session : openSessions_->sessions.get()) sources.emplace(session.key, overviewSource(session));
    return sources;
}

// Checked from the least certain down: an unknown state wins over whatever the runner holds, a
// running session over an ended record, and what remains is not running.
OverviewCard::State WindowOverview::overviewState(const SessionSummary& session) const {
    using State = OverviewCard::State;
    if (!runner_) return State::of(State::Kind::notRunning);
    // The card says what the session's rows say.
    if (window.isRunningStateUnknown && window.isRunningStateUnknown(session)) return State::of(State::Kind::unknown);
    const auto live = runner_->runningKey(session);
    if (live) {
        const auto record = runner_->runningRecord(*live);
        // A running session that has reported no activity yet falls through to plain running.
        if (record && record->activity) return State::reported(*record->activity, runner_->hasUnreadTurn(session));
        return State::of(State::Kind::running);
    }
    if (const auto held = runner_->heldKey(session)) {
        if (const auto record = runner_->runningRecord(*held); record && record->hasEnded()) {
            return State::ended(record->execution.exitStatus);
        }
    }
    return State::of(State::Kind::notRunning);
}

// As the session's tab words it: an agent that ended, unasked, before the store held anything of it.
bool WindowOverview::savedNothing(const SessionSummary& session, const OverviewCard::State& state) const {
    if (session.availability == SessionAvailability::nothingSaved) return true;
    // Only an ended session can qualify from here on, so an agent still running that has not
    // written anything yet is not shown as having saved nothing.
    if (state.kind != OverviewCard::State::Kind::ended || !runner_ || !window.hasStoredConversation) return false;
    return runner_->heldKey(session) && runner_->savedNothing(session, window.hasStoredConversation(session));
}

std::optional<std::vector<SessionKey>> WindowOverview::overviewKeeps() const {
    // Pairs the list's present ordering with the order and turn-following setting noted by
    // startOverview(), for OverviewCardOrder to decide which keys keep their places.
    const OverviewCardOrder::ListOrder list{openSessions_->ordersByActivity.get(), openSessions_->followingTurns.get(),
                                            openSessions_->orderBeforeFollowing};
    return OverviewCardOrder::keeps(list, overviewOrder.get(), overviewFollowingTurns.get());
}

std::vector<OverviewCard> WindowOverview::overviewCards() const {
    const auto target = overviewReturnTarget();
    const auto sessions = OverviewCardOrder::cardOrder(openSessions_->sessions.get(), overviewKeeps());
    const auto& contents = reader_->contents.get();
    std::vector<OverviewCard> cards;
    cards.reserve(sessions.size());
    for (const auto& session : sessions) {
        OverviewCard card{session, overviewState(session)};
        // Until a pass has read the session there is no entry, and the card keeps its default
        // content.
        if (const auto found = contents.find(session.key); found != contents.end()) card.content = found->second;
        if (!runner_) {
            card.theme = TerminalTheme::kestrowLight();
            card.appearance = lightAppearance();
        } else if (const auto live = runner_->runningKey(session)) {
            // A running session is looked up by the key it runs under, which need not be the
            // listed one; the others go by their summary.
            card.appearance = runner_->terminalAppearance(*live);
            card.theme = runner_->theme(*live);
        } else {
            card.appearance = runner_->terminalAppearance(session);
            const auto& model = runner_->themes.get();
            card.theme = model ? model->theme(session) : TerminalTheme::kestrowLight();
        }
        // A runner without terminals has no colours of its own to give.
        if (!card.appearance.background.isValid()) card.appearance = lightAppearance();
        card.machine = window.machineBadge ? window.machineBadge(session.machine()) : std::nullopt;
        card.savedNothing = savedNothing(session, card.state);
        if (session.project) {
            card.folder = window.folderName ? window.folderName(*session.project) : session.project->displayName();
        }
        card.isElsewhere = window.isHeldElsewhere && window.isHeldElsewhere(session.key);
        // SessionOverviewView preselects the card flagged here when it comes on screen.
        card.isReturn = target && target->key == session.key;
        // lastQuery belongs to the listed session, so it is left out when the card follows another
        // conversation, where it would stand beside a reply it did not prompt.
        if (session.lastQuery && overviewSource(session).transcript == session.key) {
            if (auto line = OverviewExcerpt::oneLine(*session.lastQuery); !line.empty()) card.indexPrompt = std::move(line);
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

// Notes the present card order, then registers this window with the reader model. weak_from_this()
// needs the object to be owned by a shared_ptr; otherwise the callbacks would find nothing to
// read.
void WindowOverview::startOverview() {
    std::vector<SessionKey> keys;
    for (const auto& session : openSessions_->sessions.get()) keys.push_back(session.key);
    overviewOrder.set(std::move(keys));
    overviewFollowingTurns.set(openSessions_->followingTurns.get());
    // The model is shared and may outlive this window, so the callbacks hold it weakly. Once it is
    // gone they report no sources, nothing listed and not active.
    const std::weak_ptr<WindowOverview> weak = weak_from_this();
    reader_->start(
        this,
        [weak] {
            auto overview = weak.lock();
            return overview ? overview->overviewSources() : SessionOverviewModel::Sources{};
        },
        [weak](const SessionKey& key) {
            auto overview = weak.lock();
            return overview && overview->openSessions_->contains(key);
        },
        [weak] {
            auto overview = weak.lock();
            return overview && overview->window.isVisible && overview->window.isVisible();
        });
}

void WindowOverview::stopOverview() {
    // Must pass the same pointer as start(), because the model knows its viewers by that identity.
    reader_->stop(this);
    overviewOrder.set(std::nullopt);
}

std::optional<std::string> WindowOverview::copyWords(const MachineID& machine) const {
    return window.copyWords ? window.copyWords(machine) : std::nullopt;
}

Date WindowOverview::now() const { return clock_->now(); }

}  // namespace kestrow
