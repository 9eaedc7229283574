#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <algorithm>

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

std::string placeInList(const AppModel::StoppedConversation& conversation) {
    StoppedConversation described;
    described.project = conversation.project;
    described.list = conversation.list;
    return described.placeInList();
}

}  // namespace

bool AppModel::canStop(const SessionSummary& summary) const {
    if (!runner) return false;
    const auto key = runner->runningKey(summary);
    if (!key) return false;
    const auto record = runner->runningRecord(*key);
    return record && runner->canStop(*record);
}

void AppModel::stopProcess(const SessionSummary& summary) {
    setStoppingSession(std::nullopt);
    if (!runner) return;
    const auto running = runner->runningKey(summary);
    if (running && !canStop(summary)) {
        files.beep();
        return;
    }
    const SessionKey key = running.value_or(summary.key);
    // Every tab of that process, under whichever of its keys it is listed.
    std::set<SessionKey> tabs;
    for (const auto& tab : openSessions->sessions.get()) {
        if (tab.key == summary.key || tab.key == key || runner->runningKey(tab) == key) tabs.insert(tab.key);
    }
    const auto machine = executionMachine(summary) ? executionMachine(summary) : summary.machine();
    std::optional<std::string> machineName;
    if (auto badge = machine ? machineBadge(machine) : std::nullopt) machineName = badge->name;
    const auto record = runner->runningRecord(key);
    const bool wasLive = record && !record->hasEnded();
    auto stopping = [self = shared_from_this(), summary, key, tabs, machineName, wasLive](std::stop_token) -> QCoro::Task<> {
        co_await self->stopTask(summary, key, tabs, machineName, wasLive);
    };
    detachUITask(UITask(std::move(stopping), "stop a session"));
}

QCoro::Task<> AppModel::stopTask(SessionSummary summary, SessionKey key, std::set<SessionKey> tabs,
                                 std::optional<std::string> machineName, bool wasLive) {
    auto guard = guardOwner(this);
    const auto shared = runner;
    const auto before = shared->runningRecord(key);
    const ProviderID agent = before ? before->execution.provider : summary.provider;
    const auto conversation = before ? carriedConversation(*before, summary) : std::nullopt;
    auto waiting = shared->stopAndWait(key);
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
        auto read = [store = store, carried = *conversation] { return store->session(carried); };
        try {
            std::optional<SessionSummary> found = co_await inBackground(read);
            if (found) target = *found;
        } catch (const std::exception&) {
            // Unreadable: the summary asked about stands for its conversation.
        }
        if (guard.gone()) co_return;
    }
    for (const auto& each : tabs) {
        auto ending = shells_->endShells(each);
        co_await std::move(ending);
        if (guard.gone()) co_return;
    }
    std::vector<SessionSummary> closing;
    for (const auto& tab : openSessions->sessions.get()) {
        if (tabs.contains(tab.key)) closing.push_back(tab);
    }
    for (const auto& tab : closing) sessions_->close(tab);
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
QCoro::Task<> AppModel::awaitAgentGone(SessionSummary conversation) {
    auto guard = guardOwner(this);
    const auto shared = runner;
    const auto clock = timers;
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

QCoro::Task<> AppModel::noteStopped(SessionSummary summary, SessionSummary target,
                                    std::optional<std::string> machineName) {
    auto guard = guardOwner(this);
    const std::string name = quotedName(summary, machineName);
    auto reading = stoppedConversation(summary, target);
    const StoppedConversation conversation = co_await std::move(reading);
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
    stopNotices->post(std::move(text), std::move(resumable));
}

std::string AppModel::stopMessage(const SessionSummary& summary) const {
    std::string message;
    if (!stoppingExplains.get()) {
        message = "The conversation is kept and can be resumed. What the agent is part-way through is not.";
    } else {
        message = "This ends the agent's process, not just its current reply.";
        if (const auto& conversation = stoppingConversation.get(); conversation && conversation->exists) {
            message += conversation->isInProjectList ? " The conversation stays " + placeInList(*conversation)
                                                     : std::string(" The conversation is kept");
            message += conversation->resumable ? ", and Resume picks it up again." : ".";
        }
        std::optional<ReportedActivity> reported;
        if (runner) {
            if (const auto key = runner->runningKey(summary)) {
                if (const auto record = runner->runningRecord(*key)) reported = record->activity;
            }
        }
        if (!runner || !reported || reported->state == SessionState::working) {
            message += " What the agent is in the middle of is lost.";
        }
    }
    // The terminals beside it end with the process, idle ones too: the question says how many.
    if (const std::size_t terminals = shells_->shellCount(summary); terminals == 1) {
        message += " The terminal beside it goes the same way.";
    } else if (terminals > 1) {
        message += " The " + std::to_string(terminals) + " terminals beside it go the same way.";
    }
    if (const auto& programs = shells_->stoppingShellPrograms.get(); !programs.empty()) {
        message += " " + ShellClosing::running(programs) + " in its terminal, and stopping ends it too.";
    }
    return message;
}

void AppModel::answerStopQuestion(bool stopping) {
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

void AppModel::resumeStopped(const StopNotices::Notice& notice) {
    // Taken before the dismissal, which clears the notice that may be the one passed here.
    const std::optional<SessionSummary> resumable = notice.resumable;
    if (!resumable) return;
    stopNotices->dismiss();
    resumes_->resume(*resumable, std::nullopt);
}

}  // namespace kestrow
