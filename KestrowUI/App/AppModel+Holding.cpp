#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Windows/WindowRegistry.h"

#include <algorithm>

namespace kestrow {

namespace {

std::string_view agentName(ProviderID provider) { return provider == ProviderID::codex ? "Codex" : "Claude Code"; }

}  // namespace

bool AppModel::holds(const SessionKey& key) const { return openSession() && openSession()->key == key; }

bool AppModel::isHeldElsewhere(const SessionKey& key) const {
    auto window = openSessions->window(key);
    return window && *window != windowID;
}

bool AppModel::claimedElsewhere(const SessionKey& key) {
    auto window = openSessions->window(key);
    if (!window || *window == windowID) {
        return false;
    }
    windowToRaise.set(*window);
    if (auto registry = windows.lock()) {
        if (auto other = registry->model(key)) {
            other->takeKeyboard(key);
        }
    }
    return true;
}

void AppModel::takeKeyboard(const SessionKey& key) {
    if (!holds(key) || !runner) {
        return;
    }
    if (auto running = runner->runningKey(*openSession())) {
        askForTerminal(*running);
    }
}

std::optional<SessionKey> AppModel::runningKey(const SessionSummary& summary) const {
    return runner ? runner->runningKey(summary) : std::nullopt;
}

std::optional<SessionSummary> AppModel::listedEntry(const SessionSummary& summary) const {
    const auto& tabs = openSessions->sessions.get();
    auto first = [&](auto matches) -> std::optional<SessionSummary> {
        auto found = std::find_if(tabs.begin(), tabs.end(), matches);
        return found == tabs.end() ? std::nullopt : std::optional<SessionSummary>(*found);
    };
    if (auto same = first([&](const SessionSummary& tab) { return tab.key == summary.key; })) {
        return same;
    }
    if (summary.conversationID) {
        if (auto thread = first([&](const SessionSummary& tab) {
                return tab.conversationID == summary.conversationID && tab.machine() == summary.machine();
            })) {
            return thread;
        }
    }
    if (auto running = runningKey(summary)) {
        return first([&](const SessionSummary& tab) { return tab.key == *running || runningKey(tab) == running; });
    }
    return std::nullopt;
}

std::optional<SessionSummary> AppModel::session(const SessionKey& key) const {
    if (holds(key)) {
        return openSession();
    }
    for (const auto& tab : openSessions->sessions.get()) {
        if (tab.key == key) return tab;
    }
    for (const auto& row : browser.rows()) {
        if (row.key == key) return row;
    }
    return std::nullopt;
}

SessionSummary AppModel::summary(const SessionRunner::Running& running) {
    const auto& execution = running.execution;
    SessionSummary made{running.session};
    made.provider = execution.provider;
    const std::string agent(agentName(execution.provider));
    made.displayName = running.session.namesConversation() ? "New " + agent + " session" : agent + " \u00B7 starting";
    made.displayNameSource = SessionSummary::DisplayNameSource::fallback;
    ProjectRef project;
    project.path = execution.workingDirectory;
    project.machine = running.session.machine();
    made.project = project;
    made.workingDirectory = execution.workingDirectory;
    made.origin = static_cast<SessionOrigin>(0);
    made.availability = static_cast<SessionAvailability>(0);
    made.createdAt = execution.startedAt;
    made.lastActivityAt = execution.startedAt;
    made.lastOpenedAt = execution.startedAt;
    if (!running.displayName.empty()) {
        made = made.renamed(running.displayName);
    }
    return made;
}

bool AppModel::isRunning(const SessionSummary& summary) const { return runningKey(summary).has_value(); }

std::optional<SessionKey> AppModel::listedTab(
    const SessionRunner::Running& running, const std::vector<SessionSummary>& among,
    const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving) {
    for (const auto& tab : among) {
        if (tab.key == running.session) {
            return tab.key;
        }
        const auto resolved = resolving(tab);
        if (!running.hasEnded() && resolved == running.session) {
            return tab.key;
        }
        // The same conversation stands for it unless the runner maps the tab to another session.
        const bool sameThread = running.conversationID && tab.conversationID == running.conversationID &&
                                tab.machine() == running.session.machine();
        if (sameThread && (!resolved || *resolved == running.session)) {
            return tab.key;
        }
    }
    return std::nullopt;
}

bool AppModel::row(const SessionSummary& row, const SessionRunner::Running& running,
                   const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving) {
    if (row.key == running.session) {
        return true;
    }
    if (running.hasEnded()) {
        return false;
    }
    const bool written = std::any_of(running.writing.begin(), running.writing.end(), [&](const LiveConversation& c) {
        return c.isWriting(row) || c.matches(row);
    });
    const bool sameThread = running.conversationID && row.conversationID == running.conversationID &&
                            row.machine() == running.session.machine();
    return (written || sameThread) && resolving(row) == running.session;
}

}  // namespace kestrow
