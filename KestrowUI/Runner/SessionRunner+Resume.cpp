/*
 * Decides whether a saved conversation can be resumed, finds out whether another process already
 * holds it, and takes it over when asked. launchGuard surveys the external sessions in the
 * background, and answer turns the survey into an empty answer, a prompt with actions, or a notice
 * that the check was incomplete. takeOver stops the chosen processes in turn, looks again through
 * afterRefusedStop when a remote stop fails, and ends in the same kind of launch as resume. The
 * runner can go during a wait, so the owner guard is checked before its members are used again.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/ProcessDomainText.h"
#include "KestrowUI/Base/AgentSearchPath.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <cmath>

namespace kestrow {

namespace {

std::string agentName(ProviderID provider) { return std::string(displayName(provider)); }

// A pid means something only together with its machine, so the remote form carries both.
ProcessRef processOf(const ExternalSession& session) {
    if (session.instance.machine) {
        return ProcessRef::remote(*session.instance.machine, session.record.pid);
    }
    return ProcessRef::local(session.record.pid);
}

// Only a match by session ID counts as writing this very conversation. Any weaker match must not
// lead to an offer to stop the process.
bool writesThisPart(const ExternalSession& session) { return session.match == ExternalSession::Match::sessionID; }

}  // namespace

// Nullopt means that nothing blocks the resume. The first reason found wins, so a lost connection
// is named before a deleted transcript, and both before anything about the installed agent.
std::optional<std::string> SessionRunner::resumeBlockedReason(const SessionSummary& summary) const {
    const std::string agent = agentName(summary.provider);
    if (const auto machine = summary.machine()) {
        // Without the machines model no connection can be vouched for, so an expired model counts
        // as not connected.
        if (machines.expired() || !isConnected(*machine)) {
            return machineName(machine) + " is not connected";
        }
    }
    if (summary.availability == SessionAvailability::transcriptDeleted) {
        return "Transcript deleted · can't resume";
    }
    if (summary.availability == SessionAvailability::nothingSaved) {
        return SessionWording::nothingSaved(summary.provider);
    }
    if (summary.key.prefix() != "claude" && summary.key.prefix() != "codex") {
        return agent + " never reached its first turn, so there is nothing to resume";
    }
    const ProviderInstance instance{summary.machine(), summary.provider};
    const auto& all = availability.get();
    auto found = all.find(instance);
    const std::string notFound =
        agent + " was not found " + AgentSearchPath::where + "; if it is installed, " + AgentSearchPath::howToAdd(false);
    // Only the local case waits for the probe. A machine without an entry does not block the
    // resume, so the launch goes ahead without a verdict on the agent there.
    if (found == all.end()) {
        // Before the start-up probe has answered nothing is known yet: not "not found".
        return summary.machine() ? std::nullopt : std::optional<std::string>("Still checking for " + agent);
    }
    if (const auto* usable = found->second.usableCase()) {
        if (usable->capabilities.contains(ProviderCapabilities::resume)) {
            return std::nullopt;
        }
        return "The installed " + agent + " cannot resume sessions";
    }
    if (const auto* unusable = found->second.unusableCase()) {
        return unusable->reason;
    }
    // Reached when the entry is neither usable nor unusable, which reads as an agent that was
    // looked for and not found. Only the local wording adds the search path text.
    if (summary.machine()) {
        return agent + " was not found on " + machineName(summary.machine());
    }
    return notFound;
}

// stored has three states, and only an explicit false speaks for an empty session; nullopt means
// unknown and gives false here. Even with stored false, a held session that ended after a stop was
// asked is not reported as having saved nothing.
bool SessionRunner::savedNothing(const SessionSummary& summary, std::optional<bool> stored) const {
    if (summary.availability == SessionAvailability::nothingSaved) return true;
    if (stored != false) return false;
    const auto held = heldKey(summary);
    return !(held && wasStopAsked(*held));
}

// Judges a changed copy, so the caller's summary keeps its availability while the wording and the
// order of reasons stay in one place.
std::optional<std::string> SessionRunner::resumeBlockedReason(const SessionSummary& summary, std::optional<bool> stored) const {
    SessionSummary judged = summary;
    if (savedNothing(summary, stored)) judged.availability = SessionAvailability::nothingSaved;
    return resumeBlockedReason(judged);
}

QCoro::Task<std::optional<SessionKey>> SessionRunner::resume(SessionSummary summary,
                                                             std::optional<std::filesystem::path> directory) {
    // A session that still runs is handed back by its key, since launching again would put a
    // second agent on the same conversation. A record that has ended falls through to the launch.
    if (auto key = runningKey(summary)) {
        if (auto record = runningRecord(*key); record && !record->hasEnded()) {
            co_return key;
        }
    }
    // Named first: g++ 12 destroys a brace-built temporary inside co_await twice.
    Request request{Request::Resume{std::move(summary), std::move(directory)}, SessionLauncher::RemoteControlPolicy::claim, {}};
    co_return co_await launch(std::move(request));
}

// Differs from resume in two ways: it does not return an already running session, and it asks for
// deferToExisting instead of claim.
QCoro::Task<std::optional<SessionKey>> SessionRunner::resumeAlongside(SessionSummary summary,
                                                                      std::optional<std::filesystem::path> directory) {
    Request request{Request::Resume{std::move(summary), std::move(directory)},
                    SessionLauncher::RemoteControlPolicy::deferToExisting, {}};
    co_return co_await launch(std::move(request));
}

QCoro::Task<LaunchGuardAnswer> SessionRunner::launchGuard(SessionSummary summary,
                                                          std::optional<std::filesystem::path> directory) {
    // An empty answer holds no question for the person. It is given without a launcher too, where
    // no check can be made.
    if (!services_.launcher) co_return LaunchGuardAnswer{};
    // The summary is copied into the job because answer still needs it after the wait.
    auto check = [launcher = services_.launcher, summary] { return launcher->externalSessions(summary); };
    auto guard = guardOwner(this);
    ExternalSessionSurvey survey = co_await inBackground(check);
    if (guard.gone()) co_return LaunchGuardAnswer{};
    co_return co_await answer(std::move(survey), std::move(summary), std::move(directory));
}

QCoro::Task<LaunchGuardAnswer> SessionRunner::answer(ExternalSessionSurvey survey, SessionSummary summary,
                                                     std::optional<std::filesystem::path> directory) {
    const auto shortfall = survey.coverage.shortfall();
    // Set on every answer, to nullopt as well, so a complete check clears the shortfall of an
    // earlier one.
    lastCheckShortfall.set(shortfall);
    const std::optional<std::string> name =
        summary.machine() ? std::optional(machineName(summary.machine())) : std::nullopt;
    // A session that was found goes before any gap in the reading: the person gets the prompt, and
    // the shortfall travels inside it.
    if (auto principal = survey.principal(survey.checkedAt)) {
        auto guard = guardOwner(this);
        auto offered = co_await actions(*principal, survey.sessions, survey.checkedAt);
        if (guard.gone()) co_return LaunchGuardAnswer{};
        // The count leaves out the principal itself: with three sessions in the survey the prompt
        // gets 2.
        ExternalSessionPrompt prompt{summary, directory, *principal, static_cast<int>(survey.sessions.size()) - 1,
                                     std::move(offered), shortfall, survey.checkedAt, name};
        co_return LaunchGuardAnswer{std::move(prompt)};
    }
    // A silent machine leads to a prompt, whereas without a machine the launch is let through. The
    // last field of the prompt is false for no answer and true for a partial reading.
    if (survey.unansweredReason) {
        if (name) {
            co_return LaunchGuardAnswer{UnansweredMachinePrompt{summary, directory, name, *survey.unansweredReason, false}};
        }
        co_return LaunchGuardAnswer{};
    }
    if (!shortfall) {
        co_return LaunchGuardAnswer{};
    }
    // A partial reading is never "clear": what could not be read may be the very conversation,
    // on this computer as on a machine.
    co_return LaunchGuardAnswer{UnansweredMachinePrompt{summary, directory, name, *shortfall, true}};
}

bool SessionRunner::canProveStart(const ExternalSession& session) const {
    // takeOver can look up a local process itself through the inspector, so nothing has to be
    // recorded beforehand.
    if (!session.instance.machine) {
        return true;
    }
    // A macOS machine's stop check compares start times, every other one start ticks.
    bool onDarwin = false;
    // The recorded pid domain decides when there is one, otherwise the facts the machine reported.
    // With neither, onDarwin stays false and start ticks are required.
    if (session.record.pidDomain) {
        onDarwin = ProcessDomainText::isDarwin(*session.record.pidDomain);
    } else if (const auto model = machines.lock()) {
        const auto status = model->status(*session.instance.machine);
        onDarwin = status && status->facts && status->facts->system == ProcessDomainText::darwin;
    }
    const bool hasTicks = session.record.processStartTicks.has_value();
    // A record without ticks passes on Darwin and fails elsewhere; a record with ticks does the
    // reverse.
    return onDarwin ? !hasTicks : hasTicks;
}

QCoro::Task<std::optional<std::string>> SessionRunner::paneAddress(ExternalSession session) {
    if (session.instance.machine) {
        // The person's tmux there is asked over the computer's connection: off the window's thread.
        if (!services_.processes) co_return std::nullopt;
        auto ask = [processes = services_.processes, process = processOf(session), recorded = session.record.tmux] {
            return processes->remotePaneAddress(process, recorded);
        };
        co_return co_await inBackground(ask);
    }
    if (!services_.tmux) {
        co_return std::nullopt;
    }
    // Runs off the window's thread, so everything it needs is captured by value and nothing is
    // read from the runner. Without an inspector the parent lookup answers nullopt.
    auto find = [navigator = *services_.tmux, inspector = services_.inspector, record = session.record] {
        // A recorded address is used only if it still resolves. Otherwise the pane is looked for
        // from the pid, with the parent lookup at hand.
        if (record.tmux && navigator.resolve(*record.tmux)) {
            return std::optional<std::string>(*record.tmux);
        }
        auto parents = [inspector](std::int32_t pid) {
            return inspector ? inspector->parent(pid) : std::optional<std::int32_t>();
        };
        return navigator.paneAddress(record.pid, parents);
    };
    co_return co_await inBackground(find);
}

// Builds the choices in the order they are listed: open the session here, open it on the web, then
// take over or start a second agent, with Cancel last.
QCoro::Task<std::vector<ExternalSessionPrompt::Action>> SessionRunner::actions(ExternalSession principal,
                                                                               std::vector<ExternalSession> sessions,
                                                                               Date now) {
    using Action = ExternalSessionPrompt::Action;
    std::vector<Action> list;
    if (!principal.isCodexService) {
        auto guard = guardOwner(this);
        auto pane = co_await paneAddress(principal);
        // This short list lacks Cancel, but it is never shown: answer has a guard on the same
        // runner and drops the result.
        if (guard.gone()) co_return list;
        if (pane) list.push_back({Action::OpenHere{*pane, processOf(principal)}});
    }
    if (principal.record.bridgeSessionID) {
        if (auto link = RemoteControlLink::url(*principal.record.bridgeSessionID)) {
            list.push_back({Action::OpenOnWeb{*link}});
        }
    }
    std::vector<ExternalSession> candidates;
    for (const auto& session : sessions) {
        if (writesThisPart(session)) candidates.push_back(session);
    }
    std::vector<Action::Stoppable> stoppables;
    for (const auto& session : candidates) {
        // The start of the process is preferred to that of the session, because the stop check
        // compares it with a process. Without either there is nothing to compare and the session
        // is not stoppable.
        const auto started = session.record.processStartedAt ? session.record.processStartedAt : session.record.startedAt;
        if (!session.isCodexService && session.urgency(now) != ExternalSession::Urgency::busy &&
            canProveStart(session) && started) {
            stoppables.push_back({processOf(session), *started, session.record.processStartTicks});
        }
    }
    if (writesThisPart(principal)) {
        // All or nothing: with three candidates of which two are stoppable, the offer is left out,
        // as the third would go on writing the same conversation.
        if (!stoppables.empty() && stoppables.size() == candidates.size()) {
            list.push_back({Action::StopAndResume{stoppables}});
        }
        // One service among the candidates is enough here, but the principal's provider must also
        // support embedded sessions.
        const bool inService = std::any_of(candidates.begin(), candidates.end(), [](const auto& s) { return s.isCodexService; });
        const auto& all = availability.get();
        auto found = all.find(principal.instance);
        if (inService && found != all.end() && found->second.usableCase() &&
            found->second.usableCase()->capabilities.contains(ProviderCapabilities::embeddedSession)) {
            list.push_back({Action::ResumeAfterCodex{}});
        }
    } else {
        // The principal was not matched by session ID, so it is not known to write this
        // conversation. Stopping it is not offered, only starting beside it.
        list.push_back({Action::StartSecondAgent{}});
    }
    list.push_back({Action::Cancel{}});
    co_return list;
}

// -- Take-over.

QCoro::Task<SessionRunner::Takeover> SessionRunner::takeOver(SessionSummary summary,
                                                            std::optional<std::filesystem::path> directory,
                                                            std::vector<ExternalSessionPrompt::Action::Stoppable> processes) {
    auto guard = guardOwner(this);
    // The processes are stopped one after another, and a local failure ends the take-over at once.
    // Those stopped before it stay stopped.
    for (const auto& entry : processes) {
        if (!entry.process.machine()) {
            // A local stop needs the inspector as well, to tell whether the pid still belongs to
            // the recorded process. A failure shows as launchFailure together with a default
            // Takeover.
            if (!services_.processes || !services_.inspector) {
                launchFailure.set(KestrowError::couldNotStop(entry.process.pid(), std::nullopt));
                co_return Takeover{};
            }
            auto stopIt = [processes = services_.processes, inspector = services_.inspector, entry] {
                // A process that has already gone (its pid free, or taken by a process that
                // started at another time) is stopped as far as the take-over is concerned.
                const std::int32_t pid = entry.process.pid();
                bool stillThere = false;
                // Ticks are compared exactly when they were recorded. Otherwise start times may
                // differ by up to 2 seconds: a start read 1.5 seconds off is the same process, one
                // 3 seconds off is another that got the pid.
                if (entry.startTicks) {
                    stillThere = inspector->startTicks(pid) == entry.startTicks;
                } else {
                    const auto started = inspector->startTime(pid);
                    stillThere =
                        started && std::abs(std::chrono::duration<double>(*started - entry.startedAt).count()) <= 2.0;
                }
                if (!stillThere) {
                    return true;
                }
                return processes->stopExternal(entry.process, entry.startedAt, *inspector, 2.0);
            };
            const bool stopped = co_await inBackground(stopIt);
            if (guard.gone()) co_return Takeover{};
            if (!stopped) {
                launchFailure.set(KestrowError::couldNotStop(entry.process.pid(), std::nullopt));
                co_return Takeover{};
            }
        } else {
            // For a remote process no local lookup is possible, so start time and ticks go along
            // with the request.
            auto stopIt = [launcher = services_.launcher, entry] {
                return launcher->stopExternal(entry.process, entry.startedAt, entry.startTicks);
            };
            const bool stopped = co_await inBackground(stopIt);
            if (guard.gone()) co_return Takeover{};
            if (!stopped) {
                // A refused remote stop is not final, since the process may have ended meanwhile.
                // entry refers into processes, so it must not be used once the vector is moved.
                co_return co_await afterRefusedStop(std::move(summary), std::move(directory), std::move(processes));
            }
        }
    }
    co_return co_await resumeAfterTakeover(std::move(summary), std::move(directory));
}

QCoro::Task<SessionRunner::Takeover> SessionRunner::afterRefusedStop(
    SessionSummary summary, std::optional<std::filesystem::path> directory,
    std::vector<ExternalSessionPrompt::Action::Stoppable> processes) {
    auto check = [launcher = services_.launcher, summary] { return launcher->externalSessions(summary); };
    auto guard = guardOwner(this);
    ExternalSessionSurvey survey = co_await inBackground(check);
    if (guard.gone()) co_return Takeover{};
    // A survey without an answer says nothing about the listed processes, so the comparison is
    // skipped and answer builds the machine prompt instead.
    if (!survey.unansweredReason) {
        for (const auto& session : survey.sessions) {
            for (const auto& entry : processes) {
                // One of the processes to be stopped is still there, so the refusal was real and
                // is reported as a failure.
                if (isStoppedProcess(session, entry)) {
                    const auto name = session.instance.machine ? std::optional(machineName(session.instance.machine))
                                                               : std::nullopt;
                    launchFailure.set(KestrowError::couldNotStop(session.record.pid, name));
                    co_return Takeover{};
                }
            }
        }
    }
    // None of the listed processes was found, but other sessions may be, so the person is asked
    // afresh. summary and directory are copied here because the resume below still needs them.
    LaunchGuardAnswer fresh = co_await answer(std::move(survey), summary, directory);
    if (guard.gone()) co_return Takeover{};
    if (const auto* prompt = fresh.as<ExternalSessionPrompt>()) {
        co_return Takeover{Takeover::Kind::ask, std::nullopt, std::nullopt, *prompt};
    }
    if (const auto* unanswered = fresh.as<UnansweredMachinePrompt>()) {
        co_return Takeover{Takeover::Kind::machineDidNotAnswer, std::nullopt, *unanswered};
    }
    // An empty answer leaves nothing to ask, so the take-over goes on as if the stop had
    // succeeded.
    co_return co_await resumeAfterTakeover(std::move(summary), std::move(directory));
}

QCoro::Task<SessionRunner::Takeover> SessionRunner::resumeAfterTakeover(SessionSummary summary,
                                                                       std::optional<std::filesystem::path> directory) {
    Request request{Request::Resume{std::move(summary), std::move(directory)}, SessionLauncher::RemoteControlPolicy::claim, {}};
    auto key = co_await launch(std::move(request));
    // A launch without a key gives the default Takeover, the same as a failed stop.
    if (key) {
        co_return Takeover{Takeover::Kind::resumed, key};
    }
    co_return Takeover{};
}

}  // namespace kestrow
