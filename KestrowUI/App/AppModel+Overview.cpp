/*
 * Decides when the overview of the open sessions shows, and builds its cards. startOverview
 * records the tab order and hands the overview closures for its sources, membership and
 * visibility; what it gathers is read back from its contents when overviewCards builds the cards.
 * The closures hold the model weakly and answer empty or false once it is gone. The runner may be
 * null: cards then say notRunning and use the light theme.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Overview/OverviewCardOrder.h"
#include "KestrowUI/Overview/OverviewExcerpt.h"
#include "KestrowUI/Themes/ThemeModel.h"

namespace kestrow {

namespace {

// Without a runner the cards are painted in the built-in light theme at the terminals' size.
TerminalAppearance lightAppearance() {
    const TerminalTheme& theme = TerminalTheme::kestrowLight();
    const auto colour = [](const ThemeColor& c) { return QColor(c.red, c.green, c.blue); };
    return {colour(theme.background), colour(theme.foreground), TerminalViewRegistry::terminalFont(TerminalViewRegistry::defaultFontSize())};
}

}  // namespace

// A session in front or an empty tab list rules the overview out even when it was asked for.
// Otherwise it shows when asked, or unasked when there is no welcome pane to show.
bool AppModel::isShowingOverview() const {
    if (openSession() || openSessions->sessions.get().empty()) return false;
    return overviewAsked.get() || welcome_->welcomePane() == WelcomeModel::WelcomePane::none;
}

bool AppModel::canShowOverview() const { return !openSessions->sessions.get().empty(); }

bool AppModel::isOverviewUnasked() const { return isShowingOverview() && !overviewAsked.get(); }

// Only an overview that was asked for is left; one showing unasked goes through showOverview like
// a hidden one.
void AppModel::toggleOverview() {
    if (isShowingOverview() && overviewAsked.get()) {
        leaveOverview();
    } else {
        showOverview();
    }
}

void AppModel::openFromOverview(const SessionSummary& session) { clickTab(session, TabClick::open); }

// The transcript starts as the session's own key, and is moved only when the runner's record
// points to one other conversation.
SessionOverviewModel::Source AppModel::overviewSource(const SessionSummary& session) const {
    SessionOverviewModel::Source source{session.key, session.lastActivityAt, std::nullopt, false};
    if (!runner) return source;
    const auto held = runner->heldKey(session);
    const auto record = held ? runner->runningRecord(*held) : std::nullopt;
    if (!record) return source;
    // A set counts a conversation listed twice once. For session A, {B} moves the transcript to B,
    // while {A, B} or an empty set leaves it on A.
    std::set<SessionKey> written;
    for (const auto& conversation : record->writing) {
        if (auto key = conversation.sessionKey()) written.insert(std::move(*key));
    }
    // An agent that went on in a new conversation in the same terminal is followed there.
    if (written.size() == 1 && *written.begin() != session.key) source.transcript = *written.begin();
    // An ended record can still redirect the transcript, but gives no activity and isn't live.
    if (!record->hasEnded()) {
        source.activity = record->activity;
        source.isLive = true;
    }
    return source;
}

SessionOverviewModel::Sources AppModel::overviewSources() const {
    SessionOverviewModel::Sources sources;
    for (const auto& session : openSessions->sessions.get()) sources.emplace(session.key, overviewSource(session));
    return sources;
}

// The order of the tests matters: unknown comes before anything the runner says, then a live key,
// then a held record that has ended, which alone carries an exit status. A record held but neither
// live nor ended falls through to notRunning.
OverviewCard::State AppModel::overviewState(const SessionSummary& session) const {
    using State = OverviewCard::State;
    if (!runner) return State::of(State::Kind::notRunning);
    // The card says what the session's rows say.
    if (isRunningStateUnknown(session)) return State::of(State::Kind::unknown);
    const auto live = runner->runningKey(session);
    if (live) {
        const auto record = runner->runningRecord(*live);
        // Without a reported activity a live session is shown as plainly running.
        if (record && record->activity) return State::reported(*record->activity, runner->hasUnreadTurn(session));
        return State::of(State::Kind::running);
    }
    if (const auto held = runner->heldKey(session)) {
        if (const auto record = runner->runningRecord(*held); record && record->hasEnded()) {
            return State::ended(record->execution.exitStatus);
        }
    }
    return State::of(State::Kind::notRunning);
}

std::optional<std::vector<SessionKey>> AppModel::overviewKeeps() const {
    const OverviewCardOrder::ListOrder list{openSessions->ordersByActivity.get(), openSessions->followingTurns.get(),
                                            openSessions->orderBeforeFollowing};
    return OverviewCardOrder::keeps(list, overviewOrder.get(), overviewFollowingTurns.get());
}

std::vector<OverviewCard> AppModel::overviewCards() const {
    const auto target = overviewReturnTarget();
    const auto sessions = OverviewCardOrder::cardOrder(openSessions->sessions.get(), overviewKeeps());
    const auto& contents = overview->contents.get();
    std::vector<OverviewCard> cards;
    cards.reserve(sessions.size());
    for (const auto& session : sessions) {
        OverviewCard card{session, overviewState(session)};
        // Contents may lack this session, and its card then goes without content.
        if (const auto found = contents.find(session.key); found != contents.end()) card.content = found->second;
        if (!runner) {
            card.theme = TerminalTheme::kestrowLight();
            card.appearance = lightAppearance();
        } else if (const auto live = runner->runningKey(session)) {
            // A running terminal is asked by its live key for its own look; otherwise the look is
            // worked out from the session.
            card.appearance = runner->terminalAppearance(*live);
            card.theme = runner->theme(*live);
        } else {
            card.appearance = runner->terminalAppearance(session);
            const auto& model = runner->themes.get();
            card.theme = model ? model->theme(session) : TerminalTheme::kestrowLight();
        }
        // A runner without terminals has no colours of its own to give.
        if (!card.appearance.background.isValid()) card.appearance = lightAppearance();
        card.machine = machineBadge(session.machine());
        card.isElsewhere = isHeldElsewhere(session.key);
        card.isReturn = target && target->key == session.key;
        // The stored query belongs to the session's own conversation, so it is left out once the
        // transcript has moved to another.
        if (session.lastQuery && overviewSource(session).transcript == session.key) {
            if (auto line = OverviewExcerpt::oneLine(*session.lastQuery); !line.empty()) card.indexPrompt = std::move(line);
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

// The order and the followed turns are copied before the start, so they are in place when the
// overview first asks for its sources.
void AppModel::startOverview() {
    std::vector<SessionKey> keys;
    for (const auto& session : openSessions->sessions.get()) keys.push_back(session.key);
    overviewOrder.set(std::move(keys));
    overviewFollowingTurns.set(openSessions->followingTurns.get());
    const std::weak_ptr<AppModel> weak = weak_from_this();
    overview->start(
        this,
        [weak] {
            auto model = weak.lock();
            return model ? model->overviewSources() : SessionOverviewModel::Sources{};
        },
        [weak](const SessionKey& key) {
            auto model = weak.lock();
            return model && model->openSessions->contains(key);
        },
        [weak] {
            auto model = weak.lock();
            return model && model->isWindowVisible;
        });
}

// The same owner pointer as in startOverview pairs the two calls. Clearing the order leaves
// overviewKeeps none to pass; the followed turns stay until the next start overwrites them.
void AppModel::stopOverview() {
    overview->stop(this);
    overviewOrder.set(std::nullopt);
}

}  // namespace kestrow
