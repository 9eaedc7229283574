/*
 * Starts agents, consoles and shells and describes each start as an Execution. launch,
 * launchConsole and launchShell settle the program, environment and role; a session on another
 * machine goes to launchRemote, the rest to start, which picks launchHosted when hosting() gives a
 * tmux server and launchDirect otherwise. Both write the files the program needs first, because
 * its command line can refer to them, then start it, register it and post that it started.
 * Failures they foresee reach the caller as KestrowError.
 */
#include "KestrowCore/Hosting/ActivityThrottle.h"

#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowCore/Hosting/LaunchFolder.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Hosting/ShellLaunch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/LaunchEnvironment.h"
#include "KestrowModel/Log.h"

#include "KestrowBase/Text.h"
#include "KestrowBase/WholeFile.h"

#include <fmt/format.h>


#include <system_error>

namespace kestrow {

namespace {


bool isFolder(const std::filesystem::path& path) {
    // The error_code overload does not throw: a path that is missing or cannot be examined counts
    // as no folder.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Describes a launch as names and values that createSession receives along with the command, so
// the tmux session carries them itself. launchedAt is the same moment that launchHosted puts into
// Execution::startedAt. Optional facts are left out when missing instead of being stored empty.
std::map<std::string, std::string> sessionMetadata(const LaunchSpec& spec, ProviderID provider,
                                                   const ExecutionID& execution, Date launchedAt,
                                                   const std::optional<SessionKey>& session, ExecutionRole role) {
    std::map<std::string, std::string> metadata{
        {"KESTROW_EXECUTION_ID", execution.text()},
        {"KESTROW_PROVIDER", std::string(toString(provider))},
        // fmt writes the shortest text that reads back as the same number.
        {"KESTROW_LAUNCHED_AT", fmt::format("{}", secondsSince1970(launchedAt))},
        {"KESTROW_WORKING_DIRECTORY", FilePathText::trimmed(spec.workingDirectory.native())},
        {"KESTROW_ROLE", std::string(toString(role))},
    };
    if (session) {
        metadata["KESTROW_SESSION_KEY"] = session->rawValue();
    }
    if (spec.remoteControlName) {
        metadata["KESTROW_REMOTE_CONTROL_NAME"] = *spec.remoteControlName;
    }
    // Records which conversation was rejoined. A remote control name without a conversation gives
    // "none", a conversation "c1" gives "c1", and with neither the name is absent, which a reader
    // can tell apart from "none".
    if (spec.remoteControlName || spec.conversationID) {
        metadata["KESTROW_REJOINED_ENTRY"] = spec.conversationID.value_or("none");
    }
    return metadata;
}

std::vector<std::string> environmentTexts(const Command::Environment& variables) {
    std::vector<std::string> texts;
    texts.reserve(variables.size());
    for (auto& [name, value] : variables) {
        texts.push_back(name + "=" + value);
    }
    return texts;
}

}  // namespace

ProcessManager::Environment ProcessManager::agentVariables(const LaunchSpec& spec, const ExecutionID& execution) {
    Environment variables = LaunchEnvironment::environment(environment_->values(), spec.environment);
    // Set after the merge, so a value of the same name from the base environment or
    // spec.environment cannot replace this launch's id.
    variables["KESTROW_EXECUTION_ID"] = execution.text();
    return variables;
}

// An agent runs where its session lives: a session key that names a machine sends the launch
// there, while no session, or a key without a machine, starts it here.
Execution ProcessManager::launch(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                                 const std::optional<SessionKey>& session) {
    if (session) {
        if (auto machine = session->machine()) {
            return launchRemote(spec, provider, execution, session, *machine, ExecutionRole::agent);
        }
    }
    return start(spec, agentVariables(spec, execution), provider, execution, session, ExecutionRole::agent);
}

Execution ProcessManager::launchConsole(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                                        const std::string& token) {
    // Checked before the token is written, so a console that cannot be hosted leaves nothing on
    // disk. Without the check, start would fall back to launchDirect.
    if (!hosting()) {
        throw KestrowError::launchFailed(provider, "the Claude app's console needs Moorwick's own tmux");
    }
    Environment variables = agentVariables(spec, execution);
    variables[std::string(ConsoleEnvelope::tokenVariable)] = token;
    // The token has to be on disk before the program starts, because consoleToken reads it from
    // there once the execution is known. launchHosted creates the same folder again, so
    // LaunchFolder::create must accept one that exists.
    keepConsoleToken(token, execution, provider);
    return start(spec, variables, provider, execution, std::nullopt, ExecutionRole::console);
}

void ProcessManager::keepConsoleToken(const std::string& token, const ExecutionID& execution, ProviderID provider) {
    const std::filesystem::path folder = launchFolderPath(execution);
    try {
        LaunchFolder::create(folder);
    } catch (const std::exception& error) {
        throw KestrowError::launchFailed(provider, std::string("the console's launch folder: ") + error.what());
    }
    try {
        LaunchFolder::writeConsoleToken(folder, token);
    } catch (const std::exception&) {
        throw KestrowError::launchFailed(provider, "could not keep the console's token");
    }
}

// Reads the token from the launch folder rather than from memory, so it works as long as that
// folder exists and the execution is known as a console. A missing file, invalid UTF-8 and text
// that trims to nothing all give nullopt.
std::optional<std::string> ProcessManager::consoleToken(const ExecutionID& id) const {
    std::optional<Execution> known = execution(id);
    if (!known || known->role != ExecutionRole::console) {
        return std::nullopt;
    }
    const std::optional<std::string> contents = wholeFile(LaunchFolder::consoleTokenFile(launchFolderPath(id)));
    if (!contents || !text::isValidUtf8(*contents)) {
        return std::nullopt;
    }
    std::string token = text::trimmed(*contents);
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

// Opens a shell on the machine of the session it sits beside, or here when that names no machine.
// In both cases launchFailed is reworded as a plain message made from its text; kinds without a
// wording of their own pass through unchanged.
Execution ProcessManager::launchShell(const std::filesystem::path& folder, const std::optional<SessionKey>& beside,
                                      ProviderID provider, const ExecutionID& execution) {
    if (auto machine = beside ? beside->machine() : std::nullopt) {
        // Copied under the lock, since the record may change or go while the launch below runs. A
        // machine without a record and one whose record has no link are refused alike.
        std::optional<RemoteHostLink> link;
        {
            std::lock_guard lock(mutex_);
            if (auto record = machines_.find(*machine); record != machines_.end()) {
                link = record->second.link;
            }
        }
        if (!link) {
            throw KestrowError::message("Its computer is not connected.");
        }
        // sh takes the word after a -c script as $0 and the next as $1, so the script sees the
        // login shell in $0 and -l in $1.
        LaunchSpec spec{
            .executable = "/bin/sh",
            .arguments = {"-c",
                          minimalEnvironment(link->tools.env.value_or("/usr/bin/env"),
                                             link->tools.sed.value_or("/usr/bin/sed"), "/etc/environment"),
                          loginShell(*link), "-l"},
            .workingDirectory = folder,
        };
        try {
            return launchRemote(spec, provider, execution, beside, *machine, ExecutionRole::shell);
        } catch (const KestrowError& error) {
            if (error.kind() == KestrowError::Kind::missingFolder) {
                throw KestrowError::message(FilePathText::trimmed(error.path().native()) + " is not a folder there any more.");
            }
            if (error.kind() == KestrowError::Kind::launchFailed) {
                throw KestrowError::message(error.text());
            }
            throw;
        }
    }
    LaunchSpec spec{.executable = shellProgram_, .arguments = shellArguments_, .workingDirectory = folder};
    Environment application = applicationEnvironment_.value_or(processEnvironment());
    Environment variables = ShellLaunch::environment(application, ShellLaunch::localeIdentifier(application));
    // A local folder can be tested from here before anything starts; a remote one is found missing
    // by the launch itself, as missingFolder.
    if (!isFolder(folder)) {
        throw KestrowError::message(FilePathText::trimmed(folder.native()) + " is not a folder any more.");
    }
    try {
        return start(spec, variables, provider, execution, beside, ExecutionRole::shell);
    } catch (const KestrowError& error) {
        if (error.kind() == KestrowError::Kind::launchFailed) {
            throw KestrowError::message(error.text());
        }
        throw;
    }
}

Execution ProcessManager::start(const LaunchSpec& spec, const Environment& variables, ProviderID provider,
                                const ExecutionID& execution, const std::optional<SessionKey>& session,
                                ExecutionRole role) {
    // Keeps a remote session's program from starting on this computer. launch and launchShell have
    // already sent such sessions to launchRemote, so this catches a caller that skipped that step.
    if (session && session->machine()) {
        throw KestrowError::launchFailed(provider, "that session is on another computer");
    }
    if (hosting()) {
        return launchHosted(spec, variables, provider, execution, session, role, *hosting());
    }
    return launchDirect(spec, variables, provider, execution, session, role);
}

void ProcessManager::setProgramColours(const ThemeColor& foreground, const ThemeColor& background) {
    // Affects sessions created from now on: launchHosted copies the style under the same lock just
    // before it calls createSession.
    std::lock_guard lock(mutex_);
    programStyle_ = TmuxServer::colourStyle(foreground, background);
}

void ProcessManager::releaseLaunching(const ExecutionID& id) {
    std::lock_guard lock(mutex_);
    launching_.erase(id);
}

// Starts the program in a tmux session of its own, through a wrapper that is handed the path of
// the environment file. The id stays in launching_ from here until the execution is held and
// announced or the launch fails, so a new way out of this method has to release it too.
Execution ProcessManager::launchHosted(const LaunchSpec& spec, const Environment& variables, ProviderID provider,
                                       const ExecutionID& id, const std::optional<SessionKey>& session,
                                       ExecutionRole role, const TmuxServer& tmux) {
    {
        std::lock_guard lock(mutex_);
        launching_.insert(id);
    }
    std::filesystem::path folder = launchFolderPath(id);
    // The environment file holds the person's login environment, tokens included: whatever ends
    // this launch early, it must not stay on disk waiting for a wrapper that may never run.
    bool environmentWritten = false;
    // Cleans up and returns the error for the caller to throw. With removingFolder the whole
    // launch folder goes, which suits cases where no session can be using it; otherwise the folder
    // stays and just the environment file is removed, if it was written.
    auto fail = [&](std::string reason, bool removingFolder) -> KestrowError {
        if (removingFolder) {
            LaunchFolder::removeSupportDirectory(folder);
        } else if (environmentWritten) {
            LaunchFolder::removeEnvironmentFile(folder);
        }
        releaseLaunching(id);
        return KestrowError::launchFailed(provider, std::move(reason));
    };

    try {
        try {
            LaunchFolder::create(folder);
            LaunchFolder::writeSupportFiles(folder, spec.supportFiles);
        } catch (const std::exception& error) {
            throw fail(std::string("support files: ") + error.what(), false);
        }
        std::vector<std::string> arguments =
            LaunchEnvironment::substitutePlaceholders(spec.arguments, spec.supportFiles, folder);

        std::filesystem::path environmentFile;
        try {
            std::vector<std::string> unsetting;
            if (role == ExecutionRole::shell) {
                unsetting = HostedLaunch::serverAddress();
            }
            environmentFile = LaunchFolder::writeEnvironmentFile(
                folder, HostedLaunch::environmentFile(variables, unsetting, HostedLaunch::tmuxOwned()));
            environmentWritten = true;
        } catch (const std::exception&) {
            throw fail("could not write the launch's environment", true);
        }

        std::string name = TmuxServer::sessionName(id);
        Date launchedAt = clock_->now();
        // With sh -c the word after the script is $0, so the wrapper gets the environment file as
        // $1, the working directory as $2, the program as $3 and its arguments from $4 on. This
        // order is a contract with HostedLaunch::wrapper().
        std::vector<std::string> command{"/bin/sh",
                                         "-c",
                                         HostedLaunch::wrapper(),
                                         std::string(HostedLaunch::shellName),
                                         environmentFile.string(),
                                         FilePathText::trimmed(spec.workingDirectory.native()),
                                         spec.executable.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto metadata = sessionMetadata(spec, provider, id, launchedAt, session, role);

        std::optional<std::string> style;
        {
            std::lock_guard lock(mutex_);
            style = programStyle_;
        }
        try {
            tmux.createSession(name, spec.workingDirectory, command, metadata, terminalColumns, terminalRows, style);
        } catch (const TmuxServer::Failure& failure) {
            // A refusal means there is no session, so the folder can go. Other failures leave that
            // open, and presence is asked: a session that is there counts as started, an absent
            // one as failed, and an unknown one keeps its folder, because a program may be using
            // the support files in it.
            if (failure.kind() == TmuxServer::Failure::Kind::refused) {
                throw fail("tmux would not start the session: " + failure.text(), true);
            }
            TmuxServer::Presence presence = tmux.presence(name);
            switch (presence.kind) {
            case TmuxServer::Presence::Kind::present:
                Log::process.notice("tmux did not answer, but {} exists; carrying on", name);
                break;
            case TmuxServer::Presence::Kind::absent:
                throw fail("tmux did not start the session: " + failure.text(), true);
            case TmuxServer::Presence::Kind::unknown:
                throw fail("tmux could not be reached, and the session may have started: " + presence.reason, false);
            }
        }

        auto pane = tmux.pane(name, std::nullopt);
        // The pane supplies the pid that the Execution needs. Without one the session is killed
        // before fail removes the folder, so the files are not pulled from under a running
        // program.
        if (!pane) {
            tmux.killSession(name);
            throw fail("tmux did not report the new session", true);
        }

        Execution execution{
            .id = id,
            .provider = provider,
            .workingDirectory = spec.workingDirectory,
            .startedAt = launchedAt,
            .isView = false,
            .process = ProcessRef::local(pane->pid),
            .exitStatus = std::nullopt,
            .host = {ExecutionHost::Tmux{tmux.socket().string(), name}},
            .role = role,
            .remoteControlName = spec.remoteControlName,
            .rejoinedEntry = spec.conversationID,
            .rejoinedEntryKnown = true,
        };
        holdOwn(execution, name, folder, tmux, session);
        Log::process.info("launched {} as {} in tmux, pid {}", what(role, provider), id.text(), pane->pid);
        postStarted(execution);
        // The reservation goes last: dropping it before holdOwn would leave a moment in which the
        // id is neither reserved nor held.
        releaseLaunching(id);
        return execution;
    } catch (const KestrowError&) {
        // Errors made by fail have already cleaned up and released the id, so they pass straight
        // through.
        throw;
    } catch (...) {
        // Anything else (the calling task cancelled while tmux ran, say) still releases the
        // reservation and the environment.
        if (environmentWritten) {
            LaunchFolder::removeEnvironmentFile(folder);
        }
        releaseLaunching(id);
        throw;
    }
}

// Runs the program on a pseudo-terminal held here, with no tmux in between. Its output flows from
// the terminal into buffer, which can ask for reading to resume, and io pairs that buffer with the
// terminal's slot.
Execution ProcessManager::launchDirect(const LaunchSpec& spec, const Environment& variables, ProviderID provider,
                                       const ExecutionID& id, const std::optional<SessionKey>& session,
                                       ExecutionRole role) {
    // Stays empty without support files: no folder is made, and the placeholder step, the clean-up
    // and the entry all get nullopt.
    std::optional<std::filesystem::path> folder;
    if (!spec.supportFiles.empty()) {
        folder = launchFolderPath(id);
        try {
            LaunchFolder::create(*folder);
            LaunchFolder::writeSupportFiles(*folder, spec.supportFiles);
        } catch (const std::exception& error) {
            throw KestrowError::launchFailed(provider, std::string("support files: ") + error.what());
        }
    }
    // By convention argv[0] is the program's own name: /usr/bin/tool gets tool as its first
    // argument, and the spec's arguments follow.
    std::vector<std::string> arguments{spec.executable.filename().string()};
    for (auto& argument : LaunchEnvironment::substitutePlaceholders(spec.arguments, spec.supportFiles, folder)) {
        arguments.push_back(argument);
    }

    std::shared_ptr<PseudoTerminal> terminal;
    try {
        terminal = PseudoTerminal::spawn(spec.executable.string(), arguments, environmentTexts(variables),
                                         FilePathText::trimmed(spec.workingDirectory.native()), terminalColumns, terminalRows, false, false,
                                         continuousClock_);
    } catch (const PseudoTerminal::Failure& failure) {
        LaunchFolder::removeSupportDirectory(folder);
        throw KestrowError::launchFailed(provider, failure.description());
    }

    auto buffer = std::make_shared<OutputBuffer>(outputHighWaterMark_, outputLowWaterMark_);
    // The callbacks given to the terminal below hold the buffer, so a strong pointer back to the
    // terminal would form a cycle that keeps both alive.
    buffer->setResumeReading([weakTerminal = std::weak_ptr<PseudoTerminal>(terminal)] {
        if (auto alive = weakTerminal.lock()) {
            alive->resumeReading();
        }
    });
    auto slot = std::make_shared<TerminalSlot>(terminal, terminalColumns, terminalRows);
    auto io = std::make_shared<PseudoTerminalIO>(slot, buffer, std::nullopt);

    Execution execution{
        .id = id,
        .provider = provider,
        .workingDirectory = spec.workingDirectory,
        .startedAt = clock_->now(),
        .isView = false,
        .process = ProcessRef::local(terminal->pid()),
        .exitStatus = std::nullopt,
        .host = {ExecutionHost::Direct{}},
        .role = role,
        .remoteControlName = spec.remoteControlName,
        .rejoinedEntry = spec.conversationID,
        .rejoinedEntryKnown = true,
    };
    {
        // Registered before terminal->start, because a program that ends at once makes
        // recordEnding look for this id. An entry already stored under the id is replaced.
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(id, Entry{
                                          .execution = execution,
                                          .io = io,
                                          .buffer = buffer,
                                          .slot = slot,
                                          .supportDirectory = folder,
                                          .terminal = terminal,
                                          .session = session,
                                      });
    }

    auto throttle = std::make_shared<ActivityThrottle>(clock_);
    // Consoles and shells have their output stored but post no activity. For an agent the throttle
    // decides which chunks are reported, as moment() may give nothing.
    bool reportsActivity = role == ExecutionRole::agent;
    terminal->start(
        [hub = hub_, throttle, buffer, id, reportsActivity](Bytes bytes) {
            if (reportsActivity) {
                if (auto moment = throttle->moment()) {
                    hub->post(Event{Event::Activity{id, *moment}});
                }
            }
            return buffer->append(std::move(bytes));
        },
        [buffer] { buffer->finish(); },
        [manager = this, tasks = tasks_, id](PseudoTerminal::Ending ending) {
            hop(manager, tasks, "pty ending", [id, ending](ProcessManager& alive) { alive.recordEnding(id, ending); });
        });

    Log::process.info("launched {} as {}, pid {}", what(role, provider), id.text(), terminal->pid());
    postStarted(execution);
    return execution;
}

}  // namespace kestrow
