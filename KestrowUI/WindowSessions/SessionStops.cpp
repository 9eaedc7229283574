#include "KestrowUI/WindowSessions/SessionStops.h"

#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Shells/ShellClosing.h"
#include "KestrowUI/WindowSessions/SessionResumes.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"

namespace kestrow {

namespace {

// The conversation a live record carries when it is not the key it runs under (a launch that
// became a conversation): what a Resume after the stop picks up.
std::optional<SessionKey> carriedConversation(const SessionRunner::Running& record, const SessionSummary& summary) {
    if (!record.conversationID || record.conversationID->empty()) return std::nullopt;
    const SessionKey carried =
        SessionKey::session(record.execution.provider, *record.conversationID).qualified(record.session.machine());
    if (carried == summary.key) return std::nullopt;
    return carried;
}

std::string quotedName(const SessionSummary& summary, const std::optional<std::string>& machineName) {
    std::string name = "\u201C" + summary.displayName + "\u201D";
    if (machineName) name += " on " + *machineName;
    return name;
}

std::string placeInList(const SessionStops::Conversation& conversation) {
    StoppedConversation described;
    described.project = conversation.project;
    described.list = conversation.list;
    return described.placeInList();
}

}  // namespace

SessionStops::SessionStops(std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                           std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<AwaitableClock> timers,
                           std::shared_ptr<StopNotices> notices, std::shared_ptr<SessionResumes> resumes,
                           std::shared_ptr<FirstStop> firstStop)
    : firstStop(std::move(firstStop)),
      runner_(std::move(runner)),
      store_(std::move(store)),
      openSessions_(std::move(openSessions)),
      timers_(std::move(timers)),
      notices_(std::move(notices)),
      resumes_(std::move(resumes)) {}

void SessionStops::setStoppingSession(std::optional<SessionSummary> session) {
    const auto old = stopping_.get();
    stopping_.set(std::move(session));
    const auto& now = stopping_.get();
    const auto oldKey = old ? std::optional<SessionKey>(old->key) : std::nullopt;
    const auto newKey = now ? std::optional<SessionKey>(now->key) : std::nullopt;
    // A newer summary of the same session keeps the question as it is.
    if (oldKey == newKey) {
        return;
    }
    window.noteStoppingShells();
    if (!now) {
        return;
    }
    stoppingExplains.set(!firstStop->hasExplained());
    stoppingConversation.set(std::nullopt);
    std::weak_ptr<SessionStops> weak = weak_from_this();
    auto asking = [weak, summary = *now](std::stop_token) -> QCoro::Task<> {
        auto stops = weak.lock();
        if (!stops) co_return;
        auto reading = stops->stoppedConversation(summary, std::nullopt);
        stops.reset();  // the read must not keep a closed window's stops
        Conversation answer = co_await std::move(reading);
        stops = weak.lock();
        // An answer for a question that was cleared or moved to another session is dropped.
        if (!stops || !stops->stoppingSession() || stops->stoppingSession()->key != summary.key) co_return;
        stops->stoppingConversation.set(std::move(answer));
    };
    detachUITask(UITask(std::move(asking), "stop question"));
}

QCoro::Task<SessionStops::Conversation> SessionStops::stoppedConversation(SessionSummary summary,
                                                                          std::optional<SessionSummary> resuming) {
    const SessionSummary described = resuming.value_or(summary);
    Conversation notFound;
    if (!described.key.namesConversation()) co_return notFound;
    auto weak = weak_from_this();
    auto reading = readStoredSession(store_, described.key);
    const std::optional<SessionSummary> found = co_await std::move(reading);
    auto stops = weak.lock();
    // A row of a session whose agent saved nothing holds no conversation to keep or resume.
    if (!found || !stops || (stops->runner_ && stops->runner_->savedNothing(*found, true))) co_return notFound;
    Conversation answer;
    answer.exists = true;
    if (found->origin == SessionOrigin::automated || found->availability != SessionAvailability::ok || found->isArchived) {
        answer.isInProjectList = false;
    } else {
        answer.isInProjectList = summary.isPinned ? summary.isArchived : true;
    }
    if (found->project) answer.project = stops->window.folderName(*found->project);
    answer.list = stops->window.listName();
    if (!(stops->runner_ && stops->runner_->resumeBlockedReason(*found))) answer.resumable = found;
    co_return answer;
}

bool SessionStops::canStop(const SessionSummary& summary) const {
    if (!runner_) return false;
    const auto key = runner_->runningKey(summary);
    if (!key) return false;
    const auto record = runner_->runningRecord(*key);
    return record && runner_->canStop(*record);
}

void SessionStops::askToStop(const SessionSummary& summary) {
    if (!canStop(summary)) {
        window.beep();
        return;
    }
    setStoppingSession(summary);
}

void SessionStops::stopProcess(const SessionSummary& summary) {
    setStoppingSession(std::nullopt);
    if (!runner_) return;
    const auto running = runner_->runningKey(summary);
    if (running && !canStop(summary)) {
        window.beep();
        return;
    }
    const SessionKey key = running.value_or(summary.key);
    const std::set<SessionKey> tabs = tabsOf(summary, key);
    const auto machineName = window.machineName(summary);
    const auto record = runner_->runningRecord(key);
    const bool wasLive = record && !record->hasEnded();
    auto stopping = [self = shared_from_this(), summary, key, tabs, machineName, wasLive](std::stop_token) -> QCoro::Task<> {
        auto task = self->stopTask(summary, key, tabs, machineName, wasLive);
        co_await std::move(task);
    };
    detachUITask(UITask(std::move(stopping), "stop a session"));
}

// Every tab of that process, under whichever of its keys it is listed.
std::set<SessionKey> SessionStops::tabsOf(const SessionSummary& summary, const SessionKey& key) const {
    std::set<SessionKey> tabs;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (tab.key == summary.key || tab.key == key || runner_->runningKey(tab) == key) tabs.insert(tab.key);
    }
    return tabs;
}

void SessionStops::finishResumedStop(const SessionRunner::Running& record) {
    if (!runner_) return;
    const SessionKey key = record.session;
    SessionSummary summary{key};
    summary.displayName = record.displayName;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (tab.key == key || runner_->runningKey(tab) == key) {
            summary = tab;
            break;
        }
    }
    auto stopping = [self = shared_from_this(), summary, key, tabs = tabsOf(summary, key),
                     machineName = window.machineName(summary)](std::stop_token) -> QCoro::Task<> {
        auto task = self->stopTask(summary, key, tabs, machineName, true, true);
        co_await std::move(task);
    };
    detachUITask(UITask(std::move(stopping), "finish a stop"));
}

void SessionStops::stopOrAsk(const SessionSummary& summary) {
    if (!runner_) return;
    if (const auto key = runner_->runningKey(summary)) {
        if (const auto record = runner_->runningRecord(*key); record && !runner_->canStop(*record)) {
            window.beep();
            return;
        }
    }
    auto deciding = [weak = weak_from_this(), summary](std::stop_token) -> QCoro::Task<> {
        auto self = weak.lock();
        if (!self) co_return;
        auto task = self->decideStop(summary);
        self.reset();
        co_await std::move(task);
    };
    detachUITask(UITask(std::move(deciding), "close or stop"));
}

QCoro::Task<> SessionStops::decideStop(SessionSummary summary) {
    const bool pinned = OpenSessions::isPinnedInList(summary);
    const std::weak_ptr<SessionStops> weak = weak_from_this();
    const auto runner = runner_;
    auto surveying = runner->refreshSurvey();
    co_await std::move(surveying);
    if (weak.expired()) co_return;
    // The session may have ended while the survey ran: then it is only closed.
    if (!runner->runningKey(summary)) {
        if (auto self = weak.lock(); self && !pinned) self->window.closeTab(summary);
        co_return;
    }
    auto asking = window.busyShellPrograms(summary);
    auto busyShells = co_await std::move(asking);
    auto self = weak.lock();
    if (!self || !busyShells) co_return;
    const auto running = runner->runningKey(summary);
    if (!running) co_return;
    const auto record = runner->runningRecord(*running);
    const bool idle = record && record->activity && record->activity->state != SessionState::working;
    if (self->firstStop->hasExplained() && idle && busyShells->empty()) {
        self->stopProcess(summary);
        co_return;
    }
    self->window.askWithShells(summary, std::move(*busyShells));
}

QCoro::Task<> SessionStops::stopTask(SessionSummary summary, SessionKey key, std::set<SessionKey> tabs,
                                     std::optional<std::string> machineName, bool wasLive, bool resumed) {
    auto guard = guardOwner(this);
    const auto shared = runner_;
    const auto before = shared->runningRecord(key);
    const ProviderID agent = before ? before->execution.provider : summary.provider;
    const auto conversation = before ? carriedConversation(*before, summary) : std::nullopt;
    if (resumed && !before) co_return;
    auto waiting = resumed ? shared->awaitStopped(key, before->execution.id) : shared->stopAndWait(key);
    const bool stopped = co_await std::move(waiting);
    if (guard.gone()) co_return;
    if (!stopped) {
        // The process is still there: its tabs, shells and record stay, and the person is told
        // rather than left looking at a tab that silently goes on running.
        shared->launchFailure.set(KestrowError::processDidNotStop(agent));
        co_return;
    }
    SessionSummary target = summary;
    if (wasLive && conversation) {
        // Unreadable, the summary asked about stands for its conversation.
        auto reading = readStoredSession(store_, *conversation);
        if (auto found = co_await std::move(reading)) target = *found;
        if (guard.gone()) co_return;
    }
    for (const auto& each : tabs) {
        if (!window.endShells) break;
        auto ending = window.endShells(each);
        co_await std::move(ending);
        if (guard.gone()) co_return;
    }
    std::vector<SessionSummary> closing;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (tabs.contains(tab.key)) closing.push_back(tab);
    }
    for (const auto& tab : closing) window.closeTab(tab);
    auto forgetting = shared->forget(key);
    co_await std::move(forgetting);
    if (guard.gone() || !wasLive) co_return;
    auto leaving = awaitAgentGone(target);
    co_await std::move(leaving);
    if (guard.gone()) co_return;
    auto noting = noteStopped(summary, target, machineName);
    co_await std::move(noting);
}

// The agent may outlive its tmux session for a moment, ending on the hang-up in its own time.
// Until it has gone the launch guard takes it for a copy of the conversation running elsewhere,
// so Resume on the notice would ask about it rather than resume: the notice waits for it, up to
// a few seconds (a copy that really runs elsewhere is then asked about, as it should be).
QCoro::Task<> SessionStops::awaitAgentGone(SessionSummary conversation) {
    auto guard = guardOwner(this);
    const auto shared = runner_;
    const auto clock = timers_;
    const auto deadline = clock->now() + std::chrono::seconds(5);
    while (true) {
        auto guarding = shared->launchGuard(conversation, std::nullopt);
        const LaunchGuardAnswer answer = co_await std::move(guarding);
        if (guard.gone() || !answer.as<ExternalSessionPrompt>() || clock->now() >= deadline) co_return;
        auto pausing = clock->sleep(std::chrono::milliseconds(100));
        co_await std::move(pausing);
        if (guard.gone()) co_return;
    }
}

QCoro::Task<> SessionStops::noteStopped(SessionSummary summary, SessionSummary target,
                                        std::optional<std::string> machineName) {
    auto guard = guardOwner(this);
    const std::string name = quotedName(summary, machineName);
    auto reading = stoppedConversation(summary, target);
    const Conversation conversation = co_await std::move(reading);
    if (guard.gone()) co_return;
    std::string text = "Stopped " + name;
    std::optional<SessionSummary> resumable;
    if (!conversation.exists) {
        text += ".";
    } else {
        text += conversation.isInProjectList ? ". Its conversation is " + placeInList(conversation) + "."
                                             : ". Its conversation is kept.";
        resumable = conversation.resumable;
    }
    notices_->post(std::move(text), std::move(resumable));
}

bool SessionStops::savedNothing(const SessionSummary& summary) const {
    const auto& conversation = stoppingConversation.get();
    if (!runner_ || !conversation || conversation->exists || !summary.key.namesConversation()) return false;
    return runner_->savedNothing(summary, false);
}

std::string SessionStops::stopMessage(const SessionSummary& summary) const {
    std::string message;
    if (!stoppingExplains.get()) {
        // Nothing is kept of an agent that saved nothing: the question does not promise a resume.
        message = savedNothing(summary) ? SessionWording::nothingSaved(summary.provider) + "."
                                        : "The conversation is kept and can be resumed. What the agent is part-way through is not.";
    } else {
        message = "This ends the agent's process, not just its current reply.";
        if (const auto& conversation = stoppingConversation.get(); conversation && conversation->exists) {
            message += conversation->isInProjectList ? " The conversation stays " + placeInList(*conversation)
                                                     : std::string(" The conversation is kept");
            message += conversation->resumable ? ", and Resume picks it up again." : ".";
        }
        std::optional<ReportedActivity> reported;
        if (runner_) {
            if (const auto key = runner_->runningKey(summary)) {
                if (const auto record = runner_->runningRecord(*key)) reported = record->activity;
            }
        }
        if (!runner_ || !reported || reported->state == SessionState::working) {
            message += " What the agent is in the middle of is lost.";
        }
    }
    // The terminals beside it end with the process, idle ones too: the question says how many.
    if (const std::size_t terminals = window.shellCount(summary); terminals == 1) {
        message += " The terminal beside it goes the same way.";
    } else if (terminals > 1) {
        message += " The " + std::to_string(terminals) + " terminals beside it go the same way.";
    }
    if (const auto programs = window.stoppingShellPrograms(); !programs.empty()) {
        message += " " + ShellClosing::running(programs) + " in its terminal, and stopping ends it too.";
    }
    return message;
}

void SessionStops::answerStopQuestion(bool stopping) {
    const auto asked = stoppingSession();
    if (!asked) return;
    // Shown once is explained, whichever button was chosen.
    if (stoppingExplains.get()) firstStop->explained();
    if (stopping) {
        stopProcess(*asked);
    } else {
        setStoppingSession(std::nullopt);
    }
}

void SessionStops::resumeStopped(const StopNotices::Notice& notice) {
    // Taken before the dismissal, which clears the notice that may be the one passed here.
    const std::optional<SessionSummary> resumable = notice.resumable;
    if (!resumable) return;
    notices_->dismiss();
    resumes_->resume(*resumable, std::nullopt);
}

}  // namespace kestrow
