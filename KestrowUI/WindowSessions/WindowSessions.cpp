/*
 * Decides which session stands in front of one window and what happens to tabs, keyboard and
 * running programs as sessions are opened, stepped through and closed. The tab list is shared
 * between windows through openSessions_, which also tells which window shows a key, so methods
 * check for another window before taking a session over. Front changes pass through
 * setOpenSession, which reports them to the window, and useOrder, newest first, supplies the next
 * front when one leaves. Closing resolves the execution key, then changes the tabs, and lets the
 * runner forget a session in a detached task.
 */
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Sessions/OpenSessions.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <string_view>

namespace kestrow {

namespace {

// Each provider other than codex gets the second name, so a new ProviderID value needs its own
// case here.
std::string_view agentName(ProviderID provider) { return provider == ProviderID::codex ? "Codex" : "Claude Code"; }

// Works on its own copy, so callers must set the result back; a key that isn't there leaves the
// order as it was.
std::vector<SessionKey> orderWithout(std::vector<SessionKey> order, const SessionKey& key) {
    std::erase(order, key);
    return order;
}

}  // namespace

// The runner, store and clock may be null, and their users check for it. openSessions is
// dereferenced without a check, so it must be given.
WindowSessions::WindowSessions(WindowID window, std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<SessionRunner> runner,
                               std::shared_ptr<SessionStore> store, std::shared_ptr<const WallClock> clock)
    : windowID_(std::move(window)),
      openSessions_(std::move(openSessions)),
      runner_(std::move(runner)),
      store_(std::move(store)),
      clock_(std::move(clock)) {}

void WindowSessions::setOpenSession(std::optional<SessionSummary> session) {
    // Copied before the set, so that frontChanged can compare the previous front with the new one
    // already in place.
    auto old = openSession_.get();
    openSession_.set(std::move(session));
    window.frontChanged(old);
}

// The reference points into the shared list; copy what is needed before calling anything that
// changes the tabs.
const std::vector<SessionSummary>& WindowSessions::openTabs() const { return openSessions_->sessions.get(); }

bool WindowSessions::hasLostMark(const SessionKey& key) const { return openSessions_->lostMark(key).has_value(); }

void WindowSessions::askForTerminal(const SessionKey& key) { terminalToFocus.set(KeyboardAsk<SessionKey>::now(key)); }

// Takes the act from the caller, so an ask moved to another key still counts as made under the act
// that caused it.
void WindowSessions::askForTerminal(const SessionKey& key, KeyboardOwner::Act act) {
    terminalToFocus.set(KeyboardAsk<SessionKey>{key, act});
}

void WindowSessions::keyboardToTab(const SessionSummary& summary, KeyboardOwner::Act act) {
    if (window.keyboardToShell(summary, act)) {
        // A shell has taken the keyboard, so an older ask is withdrawn; otherwise a terminal could
        // claim it afterwards.
        terminalToFocus.set(std::nullopt);
    } else {
        askForTerminal(runningKey(summary).value_or(summary.key), act);
    }
}

void WindowSessions::keyboardToNewFront() {
    if (const auto& front = openSession()) keyboardToTab(*front, KeyboardOwner::act());
}

void WindowSessions::focusFrontTerminal() {
    const auto& front = openSession();
    if (!front) return;
    askForTerminal(executionKey(*front));
}

bool WindowSessions::asksForTerminal(const SessionKey& key) const {
    const auto& asked = terminalToFocus.get();
    return asked && asked->key == key;
}

std::optional<SessionSummary> WindowSessions::mostRecentlyUsed(const std::set<SessionKey>& avoiding) const {
    const auto& tabs = openSessions_->sessions.get();
    // Walks from the newest key and skips those to avoid, those in front of another window and
    // those without a tab. With [A, B, C], A avoided and B shown elsewhere, C is returned. A tab
    // that never entered the order is not a choice, so the result may be none while tabs exist.
    for (const auto& key : useOrder.get()) {
        if (avoiding.contains(key)) continue;
        if (auto shown = openSessions_->window(key); shown && *shown != windowID_) continue;
        auto found = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& tab) { return tab.key == key; });
        if (found != tabs.end()) {
            return *found;
        }
    }
    return std::nullopt;
}

bool WindowSessions::holds(const SessionKey& key) const { return openSession() && openSession()->key == key; }

bool WindowSessions::isHeldElsewhere(const SessionKey& key) const {
    auto window = openSessions_->window(key);
    return window && *window != windowID_;
}

std::optional<SessionKey> WindowSessions::runningKey(const SessionSummary& summary) const {
    return runner_ ? runner_->runningKey(summary) : std::nullopt;
}

SessionKey WindowSessions::executionKey(const SessionSummary& summary) const {
    // Asks for the held key, where runningKey asks for the running one; without a runner, or with
    // nothing held, the summary's own key stands.
    const auto held = runner_ ? runner_->heldKey(summary) : std::nullopt;
    return held.value_or(summary.key);
}

std::optional<ReportedActivity> WindowSessions::activity(const SessionSummary& summary) const {
    const auto key = runningKey(summary);
    // A key exists only when there is a runner, so runner_ needs no check of its own here.
    const auto* record = key ? runner_->recordAt(*key) : nullptr;
    return record ? record->activity : std::nullopt;
}

bool WindowSessions::isRunningStateUnknown(const SessionSummary& summary) const {
    if (!runner_) return false;
    if (!runner_->runningKey(summary) && runner_->runningElsewhere.get().isUnknown(summary)) return true;
    // Its computer out of reach: a live agent there, or one on its own connection that ended
    // only with the link, may or may not still run.
    return runner_->isOwnStateUnknown(summary);
}

// Finds the tab that stands for a session, from the strongest match to the weakest: same key, same
// conversation on the same machine, same running session. Each test goes through all tabs before
// the next begins, so an exact key late in the list wins over a conversation match early in it.
// The result is a copy and outlives changes to the list.
std::optional<SessionSummary> WindowSessions::listedEntry(const SessionSummary& summary) const {
    const auto& tabs = openSessions_->sessions.get();
    auto first = [&](auto matches) -> std::optional<SessionSummary> {
        auto found = std::find_if(tabs.begin(), tabs.end(), matches);
        return found == tabs.end() ? std::nullopt : std::optional<SessionSummary>(*found);
    };
    if (auto same = first([&](const SessionSummary& tab) { return tab.key == summary.key; })) {
        return same;
    }
    // Two summaries without a conversation would compare equal, so the test needs an ID to start
    // from.
    if (summary.conversationID) {
        if (auto thread = first([&](const SessionSummary& tab) {
                return tab.conversationID == summary.conversationID && tab.machine() == summary.machine();
            })) {
            return thread;
        }
    }
    // Without this check an idle summary would match the first idle tab, as two empty running keys
    // are equal.
    if (auto running = runningKey(summary)) {
        return first([&](const SessionSummary& tab) { return tab.key == *running || runningKey(tab) == running; });
    }
    return std::nullopt;
}

std::string WindowSessions::provisionalName(ProviderID provider, const SessionKey& key, bool starting) {
    const std::string agent(agentName(provider));
    // The condition reads as (names a conversation, or not starting). Only a key that names no
    // conversation, while the session is starting, gets the agent's name with the starting suffix.
    return key.namesConversation() || !starting ? SessionWording::unwrittenName(provider) : agent + " \u00B7 starting";
}

bool WindowSessions::isStarting(const SessionRunner::Running& record) {
    // A live session counts as starting until it reports an activity or has a conversation of its
    // own, whichever comes first.
    return !record.hasEnded() && !record.activity && record.ownConversations().empty();
}

SessionSummary WindowSessions::summary(const SessionRunner::Running& running) {
    const auto& execution = running.execution;
    SessionSummary made{running.session};
    made.provider = execution.provider;
    made.displayName = provisionalName(execution.provider, running.session, isStarting(running));
    made.displayNameSource = SessionSummary::DisplayNameSource::fallback;
    ProjectRef project;
    project.path = execution.workingDirectory;
    project.machine = running.session.machine();
    made.project = project;
    made.workingDirectory = execution.workingDirectory;
    made.origin = static_cast<SessionOrigin>(0);
    made.availability = static_cast<SessionAvailability>(0);
    // The running record gives one time here, its start, which therefore stands for all three
    // dates.
    made.createdAt = execution.startedAt;
    made.lastActivityAt = execution.startedAt;
    made.lastOpenedAt = execution.startedAt;
    // Applied last, so that a name carried by the record goes over the provisional one set above.
    if (!running.displayName.empty()) {
        made = made.renamed(running.displayName);
    }
    return made;
}

std::optional<SessionKey> WindowSessions::listedTab(
    const SessionRunner::Running& running, const std::vector<SessionSummary>& among,
    const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving) {
    // Unlike listedEntry, this makes one pass and tries all tests on each tab, so the earliest tab
    // that matches in any way wins.
    for (const auto& tab : among) {
        if (tab.key == running.session) {
            return tab.key;
        }
        const auto resolved = resolving(tab);
        // An ended session is not matched through the resolver, only by its key or its
        // conversation.
        if (!running.hasEnded() && resolved == running.session) {
            return tab.key;
        }
        // The same conversation stands for it unless the runner maps the tab to another session.
        const bool sameThread = running.conversationID && tab.conversationID == running.conversationID &&
                                tab.machine() == running.session.machine();
        // A tab with the same conversation that resolves to session X does not stand for session
        // Y; one that resolves to nothing does.
        if (sameThread && (!resolved || *resolved == running.session)) {
            return tab.key;
        }
    }
    return std::nullopt;
}

bool WindowSessions::row(const SessionSummary& row, const SessionRunner::Running& running,
                         const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving) {
    if (row.key == running.session) {
        return true;
    }
    // Once the session has ended, only the row with its own key is accepted.
    if (running.hasEnded()) {
        return false;
    }
    const bool written = std::any_of(running.writing.begin(), running.writing.end(), [&](const LiveConversation& c) {
        return c.isWriting(row) || c.matches(row);
    });
    const bool sameThread = running.conversationID && row.conversationID == running.conversationID &&
                            row.machine() == running.session.machine();
    // Stricter than listedTab: a shared or written conversation is not enough, and a row that
    // resolves to nothing is refused.
    return (written || sameThread) && resolving(row) == running.session;
}

std::optional<SessionSummary> WindowSessions::recentTab(int index, const std::optional<SessionKey>& named) const {
    const auto& tabs = openTabs();
    // A given key takes precedence and the index is then ignored, even when the key has no tab;
    // there is no falling back to the index.
    if (named) {
        const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& tab) { return tab.key == *named; });
        return found == tabs.end() ? std::nullopt : std::optional(*found);
    }
    if (index < 0 || index >= static_cast<int>(tabs.size())) return std::nullopt;
    return tabs[static_cast<std::size_t>(index)];
}

std::optional<SessionSummary> WindowSessions::steppedTab(int step) const {
    std::vector<SessionSummary> candidates;
    for (const auto& tab : openTabs()) {
        auto shown = openSessions_->window(tab.key);
        // Tabs in front of another window are left out, so stepping never lands on a session that
        // window is showing.
        if (!shown || *shown == windowID_) candidates.push_back(tab);
    }
    const int count = static_cast<int>(candidates.size());
    if (count < 2) {
        return std::nullopt;
    }
    std::optional<int> current;
    if (openSession()) {
        for (int i = 0; i < count; ++i) {
            if (candidates[static_cast<std::size_t>(i)].key == openSession()->key) current = i;
        }
    }
    // With no front among the candidates, a forward step starts at the first tab and a backward
    // one at the last.
    int target = step > 0 ? 0 : count - 1;
    if (current) {
        // The remainder of a negative number is negative in C++, hence the added count. With four
        // tabs, a step of -1 from 0 gives (-1 + 4) % 4 = 3, and a step of 1 from 3 gives 0.
        target = ((*current + step) % count + count) % count;
    }
    return candidates[static_cast<std::size_t>(target)];
}

// Leaves out what close would keep (pinned, running, with shells, awaiting the server) and what
// another window shows. The tests must stay in step with those in close, because
// closeOtherSessions removes the collected tabs without testing them again.
std::vector<SessionSummary> WindowSessions::otherClosableTabs(const SessionSummary& kept) const {
    std::vector<SessionSummary> closable;
    for (const auto& tab : openTabs()) {
        if (tab.key == kept.key) continue;
        if (auto shown = openSessions_->window(tab.key); shown && *shown != windowID_) continue;
        if (OpenSessions::isPinnedInList(tab) || runningKey(tab)) continue;
        if (runner_ && runner_->shells.hasShells(listedEntry(tab).value_or(tab).key)) continue;
        if (openSessions_->awaitingServer.get().contains(tab.key)) continue;
        closable.push_back(tab);
    }
    return closable;
}

void WindowSessions::open(const SessionSummary& summary, bool recordingOpen) { open(summary, recordingOpen, KeyboardOwner::act()); }

void WindowSessions::open(const SessionSummary& summary, bool recordingOpen, KeyboardOwner::Act act) {
    if (const auto selected = window.tabSelection(); !selected.empty() && !selected.contains(summary.key)) {
        window.clearTabSelection();
    }
    // Must come before the front or the tabs change: when another window has the session, that
    // window is raised and this one keeps its front.
    if (claimedElsewhere(summary.key)) {
        return;
    }
    if (auto listed = listedEntry(summary); listed && listed->key != summary.key) {
        if (claimedElsewhere(listed->key)) {
            return;
        }
        // The tab and the summary disagree on being pinned, so the tab's own entry is opened and
        // is not overwritten. The call goes no deeper than that: listedEntry finds the entry under
        // its own key, and this block is skipped.
        if (OpenSessions::isPinnedInList(*listed) != OpenSessions::isPinnedInList(summary)) {
            open(*listed, recordingOpen, act);
            return;
        }
        // The existing tab takes the new summary in place of a second tab for the same session.
        // The old key leaves the use order here, and noteUsed enters the new one below.
        openSessions_->replace(listed->key, summary);
        useOrder.set(orderWithout(useOrder.get(), listed->key));
    }
    const bool wasOpen = openSessions_->contains(summary.key);
    // Has to be read before setOpenSession, after which it would be true for any summary.
    const bool wasInFront = openSession() && openSession()->key == summary.key;
    setOpenSession(summary);
    listSelection.set({summary.key});
    keyboardToTab(summary, act);
    window.loadPreview(summary);
    if (runner_) {
        runner_->note(summary);
        // No view is shown anew, yet the person asked for this one.
        if (wasInFront) runner_->showAgain(summary.key);
    }
    // A session that is neither open already nor listable still comes to the front, but gets no
    // tab and no place in the use order.
    if (wasOpen || isListable(summary)) {
        openSessions_->add(summary);
        noteUsed(summary.key);
    }
    window.hideSwitcher();
    window.save();
    if (recordingOpen) {
        recordOpen(summary.key);
    }
}

void WindowSessions::recordOpen(const SessionKey& key) {
    if (!store_ || !clock_) {
        return;
    }
    // The time is taken now, not when the background write runs. The store is held by the task
    // itself, so the write does not depend on this object, and a failure is only logged.
    auto recording = [store = store_, key, at = clock_->now()](std::stop_token) -> QCoro::Task<> {
        try {
            auto record = [store, key, at] { store->recordOpened(key, at); };
            co_await inBackground(record);
        } catch (const std::exception& error) {
            Log::ui.error("recording an open failed: {}", Private{std::string(error.what())});
        }
    };
    detachUITask(UITask(std::move(recording), "record open"));
}

// Shows a session without the rest of open: no tab is added, the use order stays, and a waiting
// keyboard ask is withdrawn instead of a new one made. A session in front of another window is
// only selected in the list, and that window is not raised.
void WindowSessions::reveal(const SessionSummary& summary) {
    if (isHeldElsewhere(summary.key)) {
        listSelection.set({summary.key});
        return;
    }
    setOpenSession(summary);
    listSelection.set({summary.key});
    revealTarget.set(std::nullopt);
    terminalToFocus.set(std::nullopt);
    window.loadPreview(summary);
    if (runner_) {
        runner_->note(summary);
    }
    window.save();
}

// More than a question: when another window shows the key, that window is raised and told to take
// the keyboard, so call this only where the user is going to the session.
bool WindowSessions::claimedElsewhere(const SessionKey& key) {
    auto shown = openSessions_->window(key);
    if (!shown || *shown == windowID_) {
        return false;
    }
    window.raiseWindow(*shown);
    window.takeKeyboardElsewhere(key);
    return true;
}

void WindowSessions::takeKeyboard(const SessionKey& key) {
    if (!holds(key) || !runner_) {
        return;
    }
    if (auto running = runner_->runningKey(*openSession())) {
        askForTerminal(*running);
    }
}

// Takes one of three ways. A tab with a reason to stay is put away, which keeps it listed; any
// other tab is dropped; a session without a tab is closed only if it is this window's front. The
// front is then replaced if it was the one closed.
void WindowSessions::close(const SessionSummary& summary) {
    const auto& tabs = openSessions_->sessions.get();
    auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == summary.key; });
    const bool listed = tab != tabs.end();
    if (!listed && !holds(summary.key)) {
        return;
    }
    // Resolved before any tab or front changes, so the release is asked for the key the session
    // had when it was closed.
    const SessionKey releasing = executionKey(summary);
    if (listed) {
        const SessionSummary entry = *tab;
        const bool kept = OpenSessions::isPinnedInList(entry) || runningKey(entry).has_value() ||
                          (runner_ && runner_->shells.hasShells(entry.key)) ||
                          openSessions_->awaitingServer.get().contains(entry.key);
        if (kept) {
            putAway(summary.key, releasing);
            return;
        }
        drop(summary.key, releasing);
    }
    if (isHeldElsewhere(summary.key)) {
        // The other window hands it over as it gives it up, so it keeps the program; this close
        // was the session's last view, and lets an ended one go.
        window.relinquishElsewhere(summary.key);
        releaseIfEnded(releasing);
    }
    if (holds(summary.key)) {
        // The closed session cannot come back as the choice: drop took it out of the use order,
        // and a key without a tab is skipped.
        setOpenSession(mostRecentlyUsed({}));
        window.showFrontPreview();
        keyboardToNewFront();
    }
    window.save();
}

// The order of the tests matters: a pinned idle tab is left alone, one awaiting the server only
// beeps, another idle one closes, and a running one goes to stopOrAsk, which the window provides.
void WindowSessions::closeOrStop(const SessionSummary& summary) {
    if (OpenSessions::isPinnedInList(summary) && !runningKey(summary)) {
        return;
    }
    if (openSessions_->awaitingServer.get().contains(summary.key)) {
        window.beep();
        return;
    }
    if (!runningKey(summary)) {
        close(summary);
        return;
    }
    window.stopOrAsk(summary);
}

void WindowSessions::closeOtherSessions(const SessionSummary& kept) {
    const std::vector<SessionSummary> collected = otherClosableTabs(kept);
    if (collected.empty()) {
        return;
    }
    std::vector<SessionKey> releasing;
    std::set<SessionKey> keys;
    for (const auto& tab : collected) {
        // The execution keys are gathered while the tabs are still listed, as the task below needs
        // them after the tabs are gone.
        releasing.push_back(executionKey(tab));
        keys.insert(tab.key);
    }
    openSessions_->remove(keys);
    useOrder.modify([&](auto& order) { std::erase_if(order, [&](const SessionKey& k) { return keys.contains(k); }); });
    if (holds(kept.key)) {
        // Already in front.
    } else if (!isHeldElsewhere(kept.key)) {
        // The kept session comes to the front here even if the old front was not among the closed
        // tabs.
        setOpenSession(kept);
        window.showFrontPreview();
    } else if (openSession() && keys.contains(openSession()->key)) {
        // The kept session is in another window, so this one needs a new front only if its own was
        // closed; a surviving front stays.
        setOpenSession(mostRecentlyUsed({}));
        window.showFrontPreview();
    }
    window.save();
    if (!runner_) {
        return;
    }
    // Owns the runner and the keys, so it can outlast this window. The keys are forgotten one
    // after another, each awaited before the next.
    auto forgetting = [runner = runner_, releasing](std::stop_token) -> QCoro::Task<> {
        for (const auto& key : releasing) {
            auto forget = runner->forget(key);
            co_await std::move(forget);
        }
    };
    detachUITask(UITask(std::move(forgetting), "forget closed tabs"));
}

void WindowSessions::relinquish(const SessionKey& key, const std::set<SessionKey>& avoiding) {
    if (!holds(key)) {
        return;
    }
    // Taken out before the choice below; the session keeps its tab and still counts as this
    // window's, so it could otherwise be chosen again.
    useOrder.set(orderWithout(useOrder.get(), key));
    // Stays set through the front change, the preview and the save, so that what they call can
    // tell a handover from a close.
    handingOver = key;
    setOpenSession(mostRecentlyUsed(avoiding));
    window.showFrontPreview();
    window.save();
    handingOver.reset();
}

void WindowSessions::moveTab(const SessionKey& key, const SessionKey& target) {
    openSessions_->move(key, target);
    window.save();
}

// Removes a tab that has lost its last reason to be listed. The front is not touched, so a session
// shown here stays in view without a tab.
void WindowSessions::pruneIfClosed(const SessionKey& key) {
    const auto& tabs = openSessions_->sessions.get();
    auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == key; });
    if (tab == tabs.end() || isListable(*tab)) {
        return;
    }
    openSessions_->remove({key});
    useOrder.set(orderWithout(useOrder.get(), key));
    window.save();
}

void WindowSessions::listForShell(const SessionSummary& summary) {
    if (openSessions_->contains(summary.key)) {
        return;
    }
    // Added without asking isListable, and placed first in the use order although the front does
    // not change.
    openSessions_->add(summary);
    noteUsed(summary.key);
    window.save();
}

void WindowSessions::noteUsed(const SessionKey& key) {
    // Removing before inserting keeps one entry for each key: using C in [A, B, C] gives [C, A,
    // B].
    auto order = orderWithout(useOrder.get(), key);
    order.insert(order.begin(), key);
    useOrder.set(std::move(order));
}

bool WindowSessions::isListable(const SessionSummary& summary) const {
    // Without a runner every session may have a tab. With one, a tab needs a reason: pinned,
    // awaiting the server, marked lost, with shells, or held by the runner.
    if (!runner_) {
        return true;
    }
    return OpenSessions::isPinnedInList(summary) || openSessions_->awaitingServer.get().contains(summary.key) ||
           openSessions_->lostMark(summary.key).has_value() || runner_->shells.hasShells(summary.key) ||
           runner_->heldKey(summary).has_value();
}

void WindowSessions::putAway(const SessionKey& key, const SessionKey& releasing) {
    // Goes first, so that the choice of a new front cannot return the session being put away.
    useOrder.set(orderWithout(useOrder.get(), key));
    if (holds(key)) {
        setOpenSession(mostRecentlyUsed({}));
        window.showFrontPreview();
        keyboardToNewFront();
        window.save();
    }
    // The tab stays listed, so when releasing is the tab's own key releaseIfEnded returns at once;
    // only a session held under a different key can be let go here.
    releaseIfEnded(releasing);
}

void WindowSessions::drop(const SessionKey& key, const SessionKey& releasing) {
    // The tab must go before releaseIfEnded, which leaves alone a key that still has one.
    openSessions_->remove({key});
    useOrder.set(orderWithout(useOrder.get(), key));
    releaseIfEnded(releasing);
}

void WindowSessions::releaseIfEnded(const SessionKey& key) {
    // A tab, or the front of any window, keeps the session. That is why close asks again after
    // another window has given it up.
    if (!runner_ || openSessions_->contains(key) || openSessions_->window(key)) {
        return;
    }
    auto record = runner_->runningRecord(key);
    if (!record || !record->hasEnded()) {
        return;
    }
    // Forgotten, not only dropped from the records: the ended pane goes from tmux with its
    // viewer. A Codex pane that ended by itself under its view was otherwise kept, with a tmux
    // client on it, until the program quit.
    auto forgetting = [runner = runner_, key](std::stop_token) -> QCoro::Task<> {
        auto forget = runner->forget(key);
        co_await std::move(forget);
    };
    detachUITask(UITask(std::move(forgetting), "forget a released session"));
}

void WindowSessions::forgetEndedFront(const std::optional<SessionKey>& behind) {
    // behind counts only when the window has no front. The session's record is not consulted,
    // unlike in releaseIfEnded, so the caller must know that it has ended.
    const std::optional<SessionKey> key = openSession() ? std::optional(openSession()->key) : behind;
    if (!runner_ || !key || openSessions_->contains(*key) || isHeldElsewhere(*key)) {
        return;
    }
    auto forgetting = [runner = runner_, key = *key](std::stop_token) -> QCoro::Task<> {
        auto forget = runner->forget(key);
        co_await std::move(forget);
    };
    detachUITask(UITask(std::move(forgetting), "forget the ended front"));
}

// Picks the next position after the given one and wraps round at the end. If any session is
// blocked, only blocked ones count: with 1 waiting and 3 and 5 blocked, none gives 3, 3 gives 5
// and 5 gives 3. A pool of one returns its position even when that is the current one.
std::optional<int> WindowSessions::nextWaiting(const std::vector<WaitingSession>& sessions, std::optional<int> after) {
    const bool anyBlocked = std::any_of(sessions.begin(), sessions.end(), [](const auto& s) { return s.isBlocked; });
    std::vector<int> pool;
    for (const auto& each : sessions) {
        if (!anyBlocked || each.isBlocked) pool.push_back(each.position);
    }
    if (pool.empty()) {
        return std::nullopt;
    }
    std::stable_sort(pool.begin(), pool.end());
    if (!after) {
        return pool.front();
    }
    auto later = std::upper_bound(pool.begin(), pool.end(), *after);
    return later == pool.end() ? pool.front() : *later;
}

std::optional<SessionSummary> WindowSessions::nextWaitingSession(const SessionList& rows) const {
    if (!runner_) {
        return std::nullopt;
    }
    struct Candidate {
        SessionSummary session;
        std::optional<SessionKey> running;
    };
    // Candidates are the tabs in their order, then live sessions without a tab. Their indexes are
    // the positions nextWaiting works with, so the vector must not change order after this.
    std::vector<Candidate> candidates;
    std::set<SessionKey> taken;
    for (const auto& tab : openTabs()) {
        auto running = runner_->runningKey(tab);
        // A second tab for a running session already taken is skipped. Tabs with nothing running
        // stay in, so that the front has a position to search from.
        if (running && !taken.insert(*running).second) continue;
        candidates.push_back({tab, running});
    }
    for (const auto& live : runner_->liveSessions()) {
        if (taken.contains(live.session)) continue;
        taken.insert(live.session);
        std::optional<SessionSummary> row;
        for (const auto& each : rows) {
            if (runner_->runningKey(each) == live.session) {
                row = each;
                break;
            }
        }
        candidates.push_back({row.value_or(summary(live)), live.session});
    }
    std::vector<WaitingSession> waiting;
    for (int p = 0; p < static_cast<int>(candidates.size()); ++p) {
        const auto& candidate = candidates[static_cast<std::size_t>(p)];
        auto record = candidate.running ? runner_->runningRecord(*candidate.running) : std::nullopt;
        if (!record) continue;
        // The runner's rule, which the menu's Next Waiting Session also follows: a request for
        // the person blocks the session and goes first; a finished turn waits.
        if (const auto blocked = runner_->waitsForPerson(*record)) waiting.push_back({p, *blocked});
    }
    // Stays empty when the front is not among the candidates, and the search then begins at the
    // first waiting session.
    std::optional<int> current;
    if (openSession()) {
        const auto frontRunning = runner_->runningKey(*openSession());
        for (int p = 0; p < static_cast<int>(candidates.size()); ++p) {
            const auto& candidate = candidates[static_cast<std::size_t>(p)];
            // frontRunning is tested first because two empty running keys are equal, and an idle
            // front would otherwise match the first idle tab.
            if (candidate.session.key == openSession()->key || (frontRunning && candidate.running == frontRunning)) {
                current = p;
                break;
            }
        }
    }
    const auto chosen = nextWaiting(waiting, current);
    return chosen ? std::optional(candidates[static_cast<std::size_t>(*chosen)].session) : std::nullopt;
}

}  // namespace kestrow
