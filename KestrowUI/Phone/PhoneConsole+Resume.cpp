/*
 * Resumes a stored session for the phone and words the reply for each way that can turn out.
 * resume looks for a live session under the key, then for the stored summary, a running session
 * that matches it and a missing folder, and only then calls resumeIfClear. A launched outcome goes
 * on to follow; the other outcomes end in a single reply. The reply helpers look for the name a
 * session is listed under and fall back to vaguer wording when none is found.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Task.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

namespace kestrow {

namespace {

using ConsoleReplies::literal;

}  // namespace

QCoro::Task<std::string> PhoneConsole::resume(SessionKey key) {
    // Taken before any co_await, so the check after resumeIfClear tests the token this answer
    // began with, whatever answerStop_ holds by then.
    const std::stop_token stop = answerStop_;
    if (auto running = ports_.sessions->session(key); running && running->isLive) {
        co_return co_await alreadyRunning(*running);
    }
    const std::optional<SessionSummary> summary = co_await stored(key);
    if (!summary) co_return std::string(ConsoleReplies::sessionGone);
    const std::string title = literal(summary->displayName);
    // A running session can match the summary without being found under the key, so this second
    // look comes before anything is started.
    if (auto running = ports_.sessions->runningSession(*summary)) co_return co_await alreadyRunning(*running);
    if (summary->availability == SessionAvailability::folderMissing) co_return ConsoleReplies::folderGone(title);
    const ConsoleResumeOutcome outcome = co_await ports_.sessions->resumeIfClear(*summary);
    throwIfStopped(stop);
    using Kind = ConsoleResumeOutcome::Kind;
    switch (outcome.kind) {
        case Kind::alreadyRunning: {
            // The outcome may carry no key, or its session may be gone by now; both end in the
            // unnamed reply.
            auto running = outcome.key ? ports_.sessions->session(*outcome.key) : std::nullopt;
            if (!running) co_return std::string(ConsoleReplies::alreadyRunningUnnamed);
            co_return co_await alreadyRunning(*running);
        }
        case Kind::blocked: co_return ConsoleReplies::cannotResume(title, outcome.reason.value_or(""));
        case Kind::runningElsewhere: co_return ConsoleReplies::runningOutsideKestrow(title);
        case Kind::machineDidNotAnswer:
            co_return ConsoleReplies::notAnswering(literal(outcome.machineName.value_or("another computer")));
        case Kind::failed:
            co_return ConsoleReplies::resumeFailed(title, outcome.error ? reason(*outcome.error) : "");
        case Kind::launched: break;
    }
    const std::string folder = folderName(*summary);
    note("Resumed " + summary->displayName + " (" + folder + ")");
    // The key from the outcome wins over the one asked for. The folder goes in twice: escaped for
    // replies, raw for the log.
    PhoneLaunch launch{outcome.key.value_or(key), literal(folder), folder,
                       ConsoleReplies::literalPath(launchPath(*summary)), std::nullopt, std::nullopt, summary};
    co_return co_await follow(std::move(launch));
}

// The working directory wins over the project's path. With neither, the folder's name stands in
// for a path.
std::string PhoneConsole::launchPath(const SessionSummary& summary) const {
    std::optional<std::filesystem::path> directory;
    if (summary.workingDirectory) {
        directory = *summary.workingDirectory;
    } else if (summary.project) {
        directory = summary.project->path;
    }
    if (!directory) return folderName(summary);
    const std::optional<MachineID> machine = summary.machine();
    return displayPath(ProjectKey(machine, machine ? ProjectKey::canonicalOnAnotherMachine(directory->native())
                                                   : ProjectKey::canonical(*directory)));
}

QCoro::Task<std::string> PhoneConsole::alreadyRunning(ConsoleRunningSession running) {
    const std::optional<std::string> name = co_await listedName(running);
    if (name) co_return ConsoleReplies::alreadyRunning(literal(*name));
    // Only a session of Kestrow's own with neither a bridge nor an entry to rejoin is said to be
    // missing from the Code list. In other cases an entry may exist whose name is simply not known
    // here.
    if (running.isKestrows && running.bridges.empty() && !running.rejoining) {
        co_return std::string(ConsoleReplies::alreadyRunningNotInCodeList);
    }
    co_return std::string(ConsoleReplies::alreadyRunningUnnamed);
}

QCoro::Task<std::string> PhoneConsole::resumedReply(ConsoleRunningSession running, SessionSummary summary) {
    const std::string title = literal(summary.displayName);
    const std::string folder = literal(folderName(summary));
    const std::optional<std::string> name = co_await listedName(running);
    if (name) co_return ConsoleReplies::resumed(title, folder, literal(*name));
    // Exactly one bridge and nothing to rejoin means a new entry. No bridge, several bridges or a
    // rejoin get the wording that promises no new entry.
    if (running.bridges.size() == 1 && !running.rejoining) co_return ConsoleReplies::resumedInNewEntry(title, folder);
    co_return ConsoleReplies::resumedUnderItsName(title, folder);
}

QCoro::Task<std::string> PhoneConsole::resuming(std::optional<ConsoleRunningSession> running, SessionSummary summary) {
    std::optional<std::string> id;
    // A running session is judged by its rejoining id alone, even when that is empty. The stored
    // conversation id counts only when nothing runs, and only for Claude sessions.
    if (running) {
        id = running->rejoining;
    } else if (summary.provider == ProviderID::claude) {
        id = summary.conversationID;
    }
    if (id) {
        const std::optional<std::string> name = co_await keptName(*id, summary.machine());
        if (name) co_return ConsoleReplies::resuming(literal(*name));
        co_return std::string(ConsoleReplies::resumingUnderItsName);
    }
    if (running && running->remoteControlName) co_return ConsoleReplies::resuming(literal(*running->remoteControlName));
    co_return std::string(ConsoleReplies::resumingInNewEntry);
}

}  // namespace kestrow
