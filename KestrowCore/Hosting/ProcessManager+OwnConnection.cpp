/*
 * Launches a program on another machine in two steps, and can ask later whether it is still alive.
 * launchOverOwnConnection first has the link's runner prepare the launch folder there, then starts
 * an ssh client here that executes the run file in it. The client's pseudo-terminal is wired up as
 * in launchDirect, but the entry also carries a DirectSession with the machine and the launch
 * folder. whatBecameOf uses those two to put its question through the machine's current link.
 */
#include "KestrowCore/Hosting/ActivityThrottle.h"
#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/LaunchEnvironment.h"
#include "KestrowModel/Log.h"

// Sessions on machines without a usable tmux of the application's: each is held by an ssh
// connection of its own, started here on a pseudo-terminal, whose remote command runs the
// session's run file; the program ends with that connection.

namespace kestrow {

namespace scripts = RemoteHostingScripts;
namespace tunables = RemoteHostingTunables;

namespace {

std::vector<std::string> texts(const Command::Environment& variables) {
    std::vector<std::string> words;
    words.reserve(variables.size());
    for (const auto& [name, value] : variables) words.push_back(name + "=" + value);
    return words;
}

}  // namespace

// Returns once the ssh client has been started, which is before the program's own pid is known.
// The program's arguments are taken from arguments, not from request.arguments. Expected failures
// are launchFailed, apart from missingFolder for a working directory that is not there.
Execution ProcessManager::launchOverOwnConnection(const LaunchSpec& request, const std::vector<std::string>& arguments,
                                                  const Environment& variables, ProviderID provider,
                                                  const ExecutionID& id, const std::optional<SessionKey>& session,
                                                  const RemoteHostLink& link, ExecutionRole role) {
    const std::string launchFolder = link.launchFolder(id);
    std::vector<std::string> sshArguments{"ssh"};
    try {
        // Built before anything is written on the other machine, so a path that cannot be quoted
        // is refused with nothing to clean up.
        for (std::string& argument : link.transport.directSessionArguments(launchFolder + "/run")) {
            sshArguments.push_back(std::move(argument));
        }
    } catch (const RemoteQuoting::Refusal& refusal) {
        throw KestrowError::launchFailed(provider, std::string("Moorwick's folder there has ") + refusal.description() +
                                                       " in its path, which its login shell would misread");
    }
    // tmux sets these two for programs in its panes. A shell that kept them would take itself to
    // be inside a pane that is not its own.
    const std::vector<std::string> unsetting =
        role == ExecutionRole::shell ? std::vector<std::string>{"TMUX", "TMUX_PANE"} : std::vector<std::string>{};
    // TERM is the ssh client's to pass on: the program gets the terminal this computer gives it.
    const scripts::Launch launch{id,
                                 FilePathText::trimmed(request.workingDirectory.native()),
                                 launchFolder,
                                 HostedLaunch::environmentFile(variables, unsetting, {"TERM"}),
                                 request.supportFiles,
                                 FilePathText::trimmed(request.executable.native()),
                                 arguments};
    const scripts::WrapperTools tools{link.tools.env, link.tools.sed, link.tools.rm};
    std::optional<scripts::LaunchAnswer> answer;
    try {
        answer = scripts::launchAnswer(
            link.runner->run(scripts::launchDirect(launch, tools), tunables::launchDeadline, tunables::launchOutputLimit)
                .output);
    } catch (const RemoteError& error) {
        throw KestrowError::launchFailed(provider, "its computer stopped answering: " + error.description());
    }
    // What the writer made holds the login environment: every failure after it takes the folder.
    const auto fail = [&](const std::string& text) {
        removeLaunchFolder(launchFolder, link.machine);
        return KestrowError::launchFailed(provider, text);
    };
    if (answer) {
        if (const auto* refused = std::get_if<scripts::LaunchAnswer::Refused>(&answer->value)) throw fail(refused->reason);
        if (const auto* failed = std::get_if<scripts::LaunchAnswer::Failed>(&answer->value)) throw fail(failed->reason);
        // A kind of its own: launchShell catches missingFolder and names the folder in its
        // message.
        if (std::holds_alternative<scripts::LaunchAnswer::FolderMissing>(answer->value)) {
            throw KestrowError::missingFolder(request.workingDirectory);
        }
    }
    // Written is the one answer that lets the ssh step go ahead. An answer that could not be read
    // counts as a failure, since nothing then shows that the run file is complete.
    if (!answer || !std::holds_alternative<scripts::LaunchAnswer::Written>(answer->value)) {
        throw fail("its computer's answer stopped part way");
    }

    // This environment is for the ssh client on this computer; the program's own variables went
    // into the environment file. The transport's values are laid over the base, so where both have
    // a name the transport's wins.
    Environment sshEnvironment = environment_->values();
    for (const auto& [name, value] : link.transport.environment) sshEnvironment[name] = value;
    std::shared_ptr<PseudoTerminal> terminal;
    try {
        // The client starts in the application's support directory, because
        // request.workingDirectory is a path on the other machine.
        terminal = PseudoTerminal::spawn(link.transport.executable.string(), sshArguments,
                                         texts(LaunchEnvironment::environment(sshEnvironment, {})),
                                         configuration_.supportDirectory().string(), terminalColumns, terminalRows,
                                         false, false, continuousClock_);
    } catch (const PseudoTerminal::Failure& failure) {
        throw fail(failure.description());
    }

    auto buffer = std::make_shared<OutputBuffer>(outputHighWaterMark_, outputLowWaterMark_);
    // Weak because the terminal's callbacks hold the buffer; a strong pointer would keep the two
    // alive through each other.
    buffer->setResumeReading([weakTerminal = std::weak_ptr<PseudoTerminal>(terminal)] {
        if (auto alive = weakTerminal.lock()) alive->resumeReading();
    });
    auto slot = std::make_shared<TerminalSlot>(terminal, terminalColumns, terminalRows);
    auto io = std::make_shared<PseudoTerminalIO>(slot, buffer, std::nullopt);
    // The program's pid there comes later, from its pid file in the ticks.
    Execution execution{
        .id = id,
        .provider = provider,
        .workingDirectory = request.workingDirectory,
        .startedAt = clock_->now(),
        .isView = false,
        .process = std::nullopt,
        .exitStatus = std::nullopt,
        .host = {ExecutionHost::RemoteDirect{link.machine}},
        .role = role,
        .remoteControlName = request.remoteControlName,
        .rejoinedEntry = request.conversationID,
        .rejoinedEntryKnown = true,
    };
    {
        // Stored before the terminal starts, so that an immediate ending can find its entry.
        // stopForRemoval passes this entry over until its process and its start have been filled
        // in.
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(id, Entry{
                                          .execution = execution,
                                          .io = io,
                                          .buffer = buffer,
                                          .slot = slot,
                                          .terminal = terminal,
                                          .session = session,
                                          .direct = DirectSession{link.machine, launchFolder},
                                      });
    }
    auto throttle = std::make_shared<ActivityThrottle>(clock_);
    const bool reportsActivity = role == ExecutionRole::agent;
    terminal->start(
        [hub = hub_, throttle, buffer, id, reportsActivity](Bytes bytes) {
            if (reportsActivity) {
                if (auto moment = throttle->moment()) hub->post(Event{Event::Activity{id, *moment}});
            }
            return buffer->append(std::move(bytes));
        },
        [buffer] { buffer->finish(); },
        [manager = this, tasks = tasks_, id](PseudoTerminal::Ending ending) {
            // What ended is the ssh client, which does not prove that the program there did;
            // whatBecameOf is the method that asks about that.
            hop(manager, tasks, "own connection ending",
                [id, ending](ProcessManager& alive) { alive.recordEnding(id, ending); });
        });
    Log::process.info("launched {} as {} on {}, held by its own connection, ssh pid {}", what(role, provider), id.text(),
                      link.machine.rawValue(), terminal->pid());
    postStarted(execution);
    tellMirror(link.machine);
    return execution;
}

// Only an explicit "gone" says the program ended; every other way of not knowing (no link, no
// answer, a program still alive after the wait) leaves it possibly running there.
ExitStatus ProcessManager::whatBecameOf(const DirectSession& session, const std::optional<ProcessRef>& process) {
    // Bounds the repeated questions below, since a program may still be shutting down for a moment
    // after its connection has gone.
    const auto deadline = continuousClock_->now() + tunables::endedAskingWait;
    const std::optional<std::int32_t> pid = process ? std::optional<std::int32_t>(process->pid()) : std::nullopt;
    while (true) {
        std::optional<RemoteHostLink> link;
        {
            // Read afresh on each round, so a replaced link is used and a lost one ends the
            // asking. The lock is released before the question is sent.
            std::lock_guard lock(mutex_);
            auto record = machines_.find(session.machine);
            if (record == machines_.end() || !record->second.link) return ExitStatus::connectionLost();
            link = record->second.link;
        }
        std::optional<bool> alive;
        try {
            alive = scripts::aliveAnswer(link->runner
                                             ->run(scripts::alive(pid, session.launchFolder + "/pid"),
                                                   tunables::questionDeadline, tunables::shortOutputLimit)
                                             .output);
        } catch (const RemoteError&) {
        }
        // Answers of alive, alive and gone give two pauses and then unknown: the program ended,
        // but its exit status is not known. Alive at or past the deadline gives connectionLost,
        // and a missing answer gives it at once, without another try.
        if (!alive) return ExitStatus::connectionLost();
        if (!*alive) return ExitStatus::unknown();
        if (continuousClock_->now() >= deadline) return ExitStatus::connectionLost();
        pause(tunables::endedAskingPause);
    }
}

}  // namespace kestrow
