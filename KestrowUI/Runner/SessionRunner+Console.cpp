/*
 * Gives the console its view of running sessions and carries out what it asks: resuming, starting,
 * typing, reading the screen and abandoning a launch. The views are built from the running records
 * and from a table that noteConsoles replaces after a survey. Actions look the record up by key,
 * do slow work in the background, and check an owner guard after a wait before they touch the
 * runner again. Text for a terminal passes through terminalSafeText first and then goes either to
 * a tmux paste or, bracketed, to the session's own terminal.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <chrono>

namespace kestrow {

namespace {

// The two markers a terminal wraps a paste in; inside a paste, the end marker would let what
// follows it run as typed keys.
constexpr std::string_view pasteStart = "\x1b[200~";
constexpr std::string_view pasteEnd = "\x1b[201~";

// Tab and newline are ordinary parts of a pasted text; the other control characters, carriage
// return and escape among them, are dropped.
bool isKeptControl(unsigned char character) { return character == '\t' || character == '\n'; }

}  // namespace

// Removes whole paste markers first and single control characters after. In the other order the
// escape would go first and leave the rest of a marker, such as [201~, behind as visible text.
std::string SessionRunner::terminalSafeText(const std::string& text) {
    std::string withoutMarkers = text;
    for (std::string_view marker : {pasteStart, pasteEnd}) {
        // The search restarts at the beginning after each removal, because removing one marker can
        // join the text around it into another: ESC[20, then ESC[200~, then 0~ becomes ESC[200~
        // once the middle is gone.
        for (auto at = withoutMarkers.find(marker); at != std::string::npos; at = withoutMarkers.find(marker)) {
            withoutMarkers.erase(at, marker.size());
        }
    }
    std::string safe;
    safe.reserve(withoutMarkers.size());
    // Read as unsigned, so that the bytes of UTF-8 characters, 0x80 and above, do not compare as
    // negative and get dropped as control characters.
    for (unsigned char character : withoutMarkers) {
        if ((character < 0x20 && !isKeptControl(character)) || character == 0x7F) continue;
        safe.push_back(static_cast<char>(character));
    }
    return safe;
}

namespace {

// A tmux pane takes the paste through a paste buffer; a terminal of the session's own gets it
// bracketed, with CR line ends, as typed keys would arrive.
Bytes bracketedPaste(const std::string& text) {
    std::string body;
    body.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A CR LF pair becomes one CR, so that it does not count as two line ends. For example, a
        // CR LF b LF c becomes a CR b CR c.
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            body.push_back('\r');
            ++at;
        } else if (text[at] == '\n') {
            body.push_back('\r');
        } else {
            body.push_back(text[at]);
        }
    }
    return bytesOf(std::string(pasteStart) + body + std::string(pasteEnd));
}

// Together with hasTerminalOfItsOwn this decides the route for text. A host that is neither, such
// as a view of a pane in the person's own tmux, gets no text, and submit and paste answer false.
bool isHeldByTmux(const Execution& execution) {
    return execution.host.is<ExecutionHost::Tmux>() || execution.host.is<ExecutionHost::RemoteTmux>();
}

bool hasTerminalOfItsOwn(const Execution& execution) {
    return execution.host.is<ExecutionHost::Direct>() || execution.host.is<ExecutionHost::RemoteDirect>();
}

// The time between the pasted text and Enter in submit, which sends them as two separate inputs.
constexpr auto submitPause = std::chrono::milliseconds(250);

}  // namespace

std::optional<SessionRunner::ConsoleLiveState> SessionRunner::consoleState(const ExecutionID& execution) const {
    const auto& all = consoles.get();
    auto found = all.find(execution);
    return found == all.end() ? std::nullopt : std::optional(found->second);
}

std::optional<ProviderAvailability> SessionRunner::claudeAvailability() const {
    const auto& all = availability.get();
    auto found = all.find(ProviderInstance{std::nullopt, ProviderID::claude});
    return found == all.end() ? std::nullopt : std::optional(found->second);
}

namespace {

// Hosts the application started and holds: its tmux and its own terminals, here and on machines.
// A view of a pane in the person's own tmux is not one.
bool isApplicationsOwnHost(const ExecutionHost& host) {
    return host.is<ExecutionHost::Tmux>() || host.is<ExecutionHost::Direct>() || host.is<ExecutionHost::RemoteTmux>() ||
           host.is<ExecutionHost::RemoteDirect>();
}

}  // namespace

// Builds the console's view of one record. The entry's name and its rejoining depend on how the
// bridges seen compare with the entry the launch took up again. If that was e1, then no bridge yet
// or the bridge e1 gives rejoining e1 and no name, while the bridge e2 gives the launch's name and
// no rejoining. With two or more bridges neither is set, as it is open which one counts.
ConsoleRunningSession SessionRunner::consoleSession(const Running& record) {
    const Execution& execution = record.execution;
    ConsoleRunningSession session{record.session};
    session.displayName = record.displayName;
    session.activity = ConsoleRunningSession::activityOf(record.activity, record.registerStatus);
    session.launchedAt = execution.startedAt;
    session.bridges = record.bridges;
    const bool atMostOneBridge = record.bridges.size() <= 1;
    const std::optional<std::string> bridge =
        record.bridges.size() == 1 ? std::optional(*record.bridges.begin()) : std::nullopt;
    // The launch's name belongs to a new entry; an entry taken up again keeps the name it had.
    if (atMostOneBridge && execution.rejoinedEntryKnown &&
        (!execution.rejoinedEntry || (bridge && *bridge != *execution.rejoinedEntry))) {
        session.remoteControlName = execution.remoteControlName;
    }
    if (atMostOneBridge && execution.rejoinedEntry && (!bridge || *bridge == *execution.rejoinedEntry)) {
        session.rejoining = execution.rejoinedEntry;
    }
    session.isLive = execution.isLive();
    session.isKestrows = isApplicationsOwnHost(execution.host);
    // One sign is enough: a conversation being written, a bridge, or a reported activity.
    session.isRegistered = !record.writing.empty() || !record.bridges.empty() || record.activity.has_value();
    return session;
}

std::vector<ConsoleRunningSession> SessionRunner::runningClaudeSessions() const {
    std::vector<ConsoleRunningSession> sessions;
    for (const auto& [key, record] : running.get()) {
        // Sessions that have ended are left out, and so are those of other providers.
        if (record.hasEnded() || record.execution.provider != ProviderID::claude) continue;
        if (!isApplicationsOwnHost(record.execution.host)) continue;
        sessions.push_back(consoleSession(record));
    }
    return sessions;
}

std::optional<ConsoleRunningSession> SessionRunner::runningSession(const SessionSummary& summary) const {
    const std::optional<SessionKey> key = runningKey(summary);
    if (!key) return std::nullopt;
    const auto& all = running.get();
    auto found = all.find(*key);
    // Even a running session is withheld when it sits in a host the application does not hold.
    if (found == all.end() || !isApplicationsOwnHost(found->second.execution.host)) return std::nullopt;
    return consoleSession(found->second);
}

std::optional<ConsoleRunningSession> SessionRunner::session(const SessionKey& launchedAs) const {
    const auto& all = running.get();
    auto found = all.find(launchedAs);
    return found == all.end() ? std::nullopt : std::optional(consoleSession(found->second));
}

// Builds a fresh table from one survey and publishes it whole, so executions not passed in drop
// out. One that is passed in but that the survey says nothing about still gets an entry, with
// nothing written and no bridges.
void SessionRunner::noteConsoles(const std::unordered_set<ExecutionID>& executions, const LiveSurvey& survey) {
    std::unordered_map<ExecutionID, ConsoleLiveState> table;
    for (const ExecutionID& id : executions) {
        ConsoleLiveState state;
        if (auto own = survey.own.find(id); own != survey.own.end()) state.writing = own->second;
        std::optional<ReportedActivity> reported;
        if (auto activity = survey.activity.find(id); activity != survey.activity.end()) reported = activity->second;
        std::optional<LiveSessionRecord::Status> status;
        if (auto stated = survey.statuses.find(id); stated != survey.statuses.end()) status = stated->second;
        state.activity = ConsoleRunningSession::activityOf(reported, status);
        if (auto bridges = survey.registerBridges.find(id); bridges != survey.registerBridges.end()) {
            state.bridges.insert(bridges->second.begin(), bridges->second.end());
        }
        table.emplace(id, std::move(state));
    }
    consoles.set(std::move(table));
}

// Finds the session a resume should really continue. It tries the one other session the held
// record was writing, then the newest segment of the conversation, and otherwise returns the
// summary as it came. A candidate that is blocked from resuming is passed over, not reported.
QCoro::Task<SessionSummary> SessionRunner::resumeTarget(SessionSummary summary) {
    if (runningKey(summary) || !services_.launcher) co_return summary;
    auto guard = guardOwner(this);
    if (auto held = heldKey(summary)) {
        const auto record = runningRecord(*held);
        std::set<SessionKey> others;
        for (const auto& conversation : record ? record->writing : std::vector<LiveConversation>{}) {
            // Only conversations of the record's own instance count, and the set folds repeats, so
            // that two entries for the same session still make one candidate.
            auto written = conversation.sessionKey();
            if (conversation.instance == record->instance() && written && *written != summary.key) others.insert(*written);
        }
        // With two or more candidates none can be preferred, so the search goes on with the newest
        // segment.
        if (others.size() == 1) {
            auto lookup = [launcher = services_.launcher, key = *others.begin()] { return launcher->session(key); };
            auto stored = co_await inBackground(lookup);
            // Past this point the code calls the runner's own methods again, so it must still be
            // there after the lookup.
            if (guard.gone()) co_return summary;
            if (stored && !resumeBlockedReason(*stored)) co_return *stored;
        }
    }
    if (summary.conversationID) {
        auto lookup = [launcher = services_.launcher, key = summary.key] { return launcher->newestSegment(key); };
        auto newest = co_await inBackground(lookup);
        if (guard.gone()) co_return summary;
        if (newest && newest->key != summary.key && !resumeBlockedReason(*newest)) co_return *newest;
    }
    co_return summary;
}

// Goes from the cheapest check to the launch itself: already running, blocked, running elsewhere
// or machine silent, then launch. The first that applies decides the outcome. If the runner goes
// during a wait, a default outcome is returned.
QCoro::Task<SessionRunner::ResumeOutcome> SessionRunner::resumeIfClear(SessionSummary summary) {
    using Kind = ResumeOutcome::Kind;
    if (auto live = runningKey(summary)) co_return ResumeOutcome{Kind::alreadyRunning, live};
    // Taken before the first wait, so that the old record can still be named after the launch.
    const std::optional<SessionKey> held = heldKey(summary);
    auto guard = guardOwner(this);
    SessionSummary target = co_await resumeTarget(summary);
    if (guard.gone()) co_return ResumeOutcome{};
    if (auto reason = resumeBlockedReason(target)) {
        co_return ResumeOutcome{Kind::blocked, std::nullopt, reason};
    }
    LaunchGuardAnswer answered = co_await launchGuard(target, std::nullopt);
    if (guard.gone()) co_return ResumeOutcome{};
    if (const auto* prompt = answered.as<ExternalSessionPrompt>()) {
        co_return ResumeOutcome{Kind::runningElsewhere, std::nullopt, std::nullopt, *prompt};
    }
    if (const auto* unanswered = answered.as<UnansweredMachinePrompt>()) {
        co_return ResumeOutcome{Kind::machineDidNotAnswer, std::nullopt, std::nullopt, std::nullopt, *unanswered};
    }
    // Asked again, and for the target this time: the session may have started during the waits
    // above, and the target may differ from the summary checked at the top.
    if (auto live = runningKey(target)) co_return ResumeOutcome{Kind::alreadyRunning, live};
    Request request{Request::Resume{target, std::nullopt}, SessionLauncher::RemoteControlPolicy::claim, {}};
    LaunchResult result = co_await launchReporting(std::move(request));
    if (guard.gone()) co_return ResumeOutcome{};
    switch (result.kind) {
        case LaunchResult::Kind::launched: {
            // When the launch runs under another key, the old record would stay beside the new
            // one. It is forgotten only if it has ended; a live one is kept.
            if (held && held != result.key) {
                if (auto old = runningRecord(*held); old && old->hasEnded()) {
                    co_await forget(*held);
                    if (guard.gone()) co_return ResumeOutcome{};
                }
            }
            co_return ResumeOutcome{Kind::launched, result.key};
        }
        case LaunchResult::Kind::alreadyWriting:
            co_return ResumeOutcome{Kind::alreadyRunning, result.key};
        case LaunchResult::Kind::failed:
            co_return ResumeOutcome{Kind::failed, std::nullopt, std::nullopt, std::nullopt, std::nullopt, result.error};
        case LaunchResult::Kind::alreadyStarting:
            break;
    }
    // Reached only for alreadyStarting, which has no outcome kind of its own and is reported as a
    // refused launch.
    co_return ResumeOutcome{Kind::failed, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            KestrowError::launchRefused(summary.provider, "it is already being resumed at the computer")};
}

QCoro::Task<SessionRunner::StartOutcome> SessionRunner::startReporting(std::filesystem::path folder,
                                                                       ProviderInstance instance,
                                                                       std::vector<UserProjectID> userProjects) {
    // The folder is moved but the instance is copied, because its provider is still needed for the
    // refusal at the end.
    Request request{Request::New{std::move(folder), instance}, SessionLauncher::RemoteControlPolicy::claim,
                    std::move(userProjects)};
    auto guard = guardOwner(this);
    LaunchResult result = co_await launchReporting(std::move(request));
    if (guard.gone()) co_return StartOutcome{};
    switch (result.kind) {
        case LaunchResult::Kind::launched:
        // A session that was already writing counts as started, and the caller gets its key.
        case LaunchResult::Kind::alreadyWriting:
            co_return StartOutcome{result.key};
        case LaunchResult::Kind::failed:
            co_return StartOutcome{std::nullopt, result.error};
        case LaunchResult::Kind::alreadyStarting:
            break;
    }
    co_return StartOutcome{std::nullopt,
                           KestrowError::launchRefused(instance.provider, "a session is already starting there")};
}

// Does not ask whether the session has ended, unlike press and submit. Nothing of the runner is
// used after the wait, so no owner guard is needed.
QCoro::Task<std::optional<std::string>> SessionRunner::screen(SessionKey key) {
    auto record = runningRecord(key);
    if (!record || !services_.processes) co_return std::nullopt;
    auto capture = [processes = services_.processes, id = record->execution.id] { return processes->screen(id); };
    co_return co_await inBackground(capture);
}

QCoro::Task<bool> SessionRunner::press(SessionKey key, std::vector<TerminalKey> keys) {
    auto record = runningRecord(key);
    if (!record || record->hasEnded() || !services_.processes) co_return false;
    auto pressIt = [processes = services_.processes, id = record->execution.id, keys] { return processes->press(keys, id); };
    co_return co_await inBackground(pressIt);
}

// Pastes the text, waits, then sends Enter as an input of its own. Answers false when the session
// has ended, when its host takes no text, or when the paste fails; in that last case Enter is not
// sent.
QCoro::Task<bool> SessionRunner::submit(SessionKey key, std::string text) {
    auto record = runningRecord(key);
    if (!record || record->hasEnded() || !services_.processes) co_return false;
    const std::string safe = terminalSafeText(text);
    const ExecutionID id = record->execution.id;
    auto guard = guardOwner(this);
    AwaitableClock* clock = services_.clock;
    const auto pause = [clock]() -> QCoro::Task<> {
        // Without a clock there is no pause, and a cancelled sleep only shortens it: Enter still
        // follows.
        if (clock == nullptr) co_return;
        try {
            co_await clock->sleep(submitPause);
        } catch (const CancellationError&) {
        }
    };
    if (isHeldByTmux(record->execution)) {
        auto paste = [processes = services_.processes, id, safe] { return processes->paste(safe, id); };
        const bool pasted = co_await inBackground(paste);
        if (guard.gone() || !pasted) co_return false;
        co_await pause();
        if (guard.gone()) co_return false;
        std::vector<TerminalKey> enter{TerminalKey::enter};
        // press looks the record up again, so a session that ended during the pause gets no Enter
        // and the answer is false.
        co_return co_await press(key, std::move(enter));
    }
    if (!hasTerminalOfItsOwn(record->execution)) co_return false;
    auto found = io_.find(id);
    if (found == io_.end()) co_return false;
    // A copy of the shared pointer, so that the terminal's input stays usable if the entry leaves
    // io_ during the pause.
    const std::shared_ptr<ExecutionIO> io = found->second;
    if (!io->send(bracketedPaste(safe))) co_return false;
    co_await pause();
    if (guard.gone()) co_return false;
    io->send(bytesOf("\r"));
    co_return true;
}

// Takes the same two routes as submit but sends no Enter, so the text stays in the input for the
// person to finish.
QCoro::Task<bool> SessionRunner::paste(SessionKey key, std::string text) {
    auto record = runningRecord(key);
    if (!record || record->hasEnded() || !services_.processes) co_return false;
    const std::string safe = terminalSafeText(text);
    const ExecutionID id = record->execution.id;
    if (isHeldByTmux(record->execution)) {
        auto pasting = [processes = services_.processes, id, safe] { return processes->paste(safe, id); };
        co_return co_await inBackground(pasting);
    }
    if (!hasTerminalOfItsOwn(record->execution)) co_return false;
    auto found = io_.find(id);
    if (found == io_.end()) co_return false;
    co_return found->second->send(bracketedPaste(safe));
}

// Hangs up the launched program, gives it up to eight seconds to end, and then forgets its record.
// A session that has already ended goes straight to the last step.
QCoro::Task<> SessionRunner::abandonLaunch(SessionKey key) {
    auto record = runningRecord(key);
    if (!record) co_return;
    const ExecutionID id = record->execution.id;
    auto guard = guardOwner(this);
    if (!record->hasEnded() && services_.processes) {
        auto hangUp = [processes = services_.processes, id] { processes->stop(id, StopMode::hangUp); };
        co_await inBackground(hangUp);
        if (guard.gone()) co_return;
        co_await waitForEnd(key, id, std::chrono::seconds(8));
        if (guard.gone()) co_return;
    }
    auto now = runningRecord(key);
    // The key may hold another execution by now, so the record goes only if it is still the one
    // that was hung up and has ended. One that outlasts the wait keeps its record.
    if (now && now->execution.id == id && now->hasEnded()) co_await forget(key);
}

}  // namespace kestrow
