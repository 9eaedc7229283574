#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowBase/Task.h"

#include "KestrowCore/Remote/MachineConnectReading.h"
#include "KestrowCore/Remote/RemoteFolderQuestion.h"
#include "KestrowCore/Remote/ToolProbe.h"
#include "KestrowCore/Tunables/RemoteMachinesTunables.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteError.h"

#include <utility>

namespace kestrow {

namespace {

const char* const removedReason = "the computer was removed";

template <class T>
const std::string* reasonIn(const RemoteMachines::Answer<T>& answer) {
    return std::get_if<std::string>(&answer);
}

}  // namespace

// The same words as every other failed remote step; an error of no known kind says what it is.
std::string RemoteMachines::reasonOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        return RemoteFolderQuestion::reasonOf(failure);
    } catch (...) {
        return "an unknown failure";
    }
}

std::string RemoteMachines::describe(const MachineCheck& check) {
    if (check.kind != MachineCheck::Kind::unsupportedSystem) return "it is not a computer Moorwick can use";
    if (check.busybox) return "its tools are BusyBox's (" + check.system + ")";
    return "it runs " + (check.system.empty() ? std::string("a system that did not say") : check.system);
}

RemoteMachines::Answer<RemoteMachines::ConnectReading> RemoteMachines::readMachine(
    const SSHCommandRunner& runner, const std::optional<std::string>& codexExecutable, const ConnectScript::Reach& reach,
    const std::vector<RemoteStagingFile>& staging) {
    if (std::optional<std::string> trouble = installIDTrouble()) return std::move(*trouble);
    std::optional<ConnectScript> script;
    try {
        script = ConnectScript::make(installID(), codexExecutable, configuration_.asksCodexAppServer, reach, staging,
                                     "/etc/ssh/sshd_config");
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::string("the install's id is not one a computer can be given");
    }
    try {
        SSHCommandRunner remote = runner;
        const RemoteRunResult result =
            remote.run(script->script, RemoteMachinesTunables::connectDeadline, RemoteMachinesTunables::connectOutputLimit);
        // This computer's time as the answer arrives, not after the later steps: the machine's
        // "now" in the report is compared with it.
        const Date answeredAt = clock_->now();
        Bytes printed = bytesOf(script->script.startMark + "\n");
        printed.insert(printed.end(), result.output.begin(), result.output.end());
        return ConnectReading{script->report(printed), result.elapsed, answeredAt};
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return reasonOf(std::current_exception());
    }
}

RemoteMachines::Answer<RemoteMachines::ToolAnswers> RemoteMachines::probeTools(
    RemoteRunning& runner, const RemoteConnectReport& report, const std::map<ProviderID, std::string>& overrides) {
    const auto paths = MachineConnectReading::executablePaths(report, overrides);
    std::map<std::string, std::string> keyed;
    for (const auto& [provider, path] : paths) keyed[std::string(toString(provider))] = path.path;
    std::map<std::string, ToolProbe::Answer> answers;
    if (!keyed.empty()) {
        const auto searchPath = report.environment.find("PATH");
        const ToolProbe probe = ToolProbe::make(
            keyed, report.stat,
            searchPath == report.environment.end() ? std::nullopt : std::optional<std::string>(searchPath->second),
            report.runtimeState.kind == RemoteConnectReport::RuntimeState::Kind::ready ? report.runtimeFolder : std::nullopt,
            RemoteMachinesTunables::versionDeadlineSeconds);
        try {
            const RemoteRunResult result = runner.run(probe.script, RemoteMachinesTunables::toolProbeDeadline,
                                                      RemoteMachinesTunables::toolProbeOutputLimit);
            auto read = probe.answers(result.output, result.exitStatus);
            if (!read) return std::string("the computer's answer about its tools stopped part way");
            answers = std::move(*read);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            return reasonOf(std::current_exception());
        }
    }
    ToolAnswers tools;
    for (const ProviderID provider : allProviderIDs) {
        const auto path = paths.find(provider);
        const bool isOverride = path != paths.end() && path->second.isOverride;
        const auto answer = answers.find(std::string(toString(provider)));
        if (answer != answers.end() && answer->second.metadata) {
            tools.tools[provider] = RemoteTool{answer->second.path, answer->second.version, isOverride,
                                               MachineConnectReading::runsInBackgroundService(report, provider)};
            tools.executables[answer->second.path] = *answer->second.metadata;
        } else {
            tools.tools[provider] = RemoteTool{std::nullopt, std::nullopt, isOverride, false};
        }
    }
    return tools;
}

RemoteMachines::ToolsAndHosting RemoteMachines::probeAndPrepare(const SSHCommandRunner& runner,
                                                                const RemoteConnectReport& report,
                                                                const std::map<ProviderID, std::string>& overrides,
                                                                const RemoteTmuxSupport& support) {
    ToolsAndHosting answers;
    // A child of the calling task: cancelled with it, and waited for on every way out.
    Task preparation(
        [&] {
            SSHCommandRunner own = runner;
            answers.hosting = prepareHosting(own, report, support);
        },
        "tmux preparation");
    SSHCommandRunner remote = runner;
    answers.tools = probeTools(remote, report, overrides);
    preparation.value();
    return answers;
}

MachineConnection::Outcome RemoteMachines::establish(const MachineID& id, const SSHCommandRunner& runner) {
    std::optional<Entry> entry = usableEntry(id);
    if (!entry) return MachineConnection::Outcome::unreachable(removedReason);
    const Machine machine = entry->machine;
    const std::vector<RemoteStagingFile> staging = entry->files->stagingFilesToClean();
    const auto codex = machine.executables.find(ProviderID::codex);

    // Not a passing fault of the network: trying again on the back-off would not mend it.
    if (std::optional<std::string> trouble = installIDTrouble()) {
        return MachineConnection::Outcome::needsYou(MachineAttention{MachineAttention::Kind::unsupported, *trouble});
    }
    const Answer<ConnectReading> reading =
        readMachine(runner, codex == machine.executables.end() ? std::nullopt : std::optional<std::string>(codex->second),
                    ConnectScript::Reach::connect(machine.identity), staging);
    if (const std::string* reason = reasonIn(reading)) return MachineConnection::Outcome::unreachable(*reason);
    const RemoteConnectReport& report = std::get<ConnectReading>(reading).report;

    if (const std::optional<MachineCheck> refusal = MachineConnectReading::systemRefusal(report)) {
        return MachineConnection::Outcome::needsYou(
            MachineAttention{MachineAttention::Kind::unsupported, describe(*refusal)});
    }
    if (!report.identity) {
        return MachineConnection::Outcome::needsYou(
            MachineAttention{MachineAttention::Kind::unsupported, machine.name + " did not say which computer it is"});
    }
    const std::string identity = report.identity->description();
    if (identity != machine.identity) {
        return MachineConnection::Outcome::needsYou(MachineAttention{
            MachineAttention::Kind::differentMachine, machine.name + " now reaches a different computer or account"});
    }
    if (const auto budget = runner.channelBudget()) budget->setLimit(report.maxSessions);
    if (report.stagingFilesRemoved) {
        std::vector<RemoteStagingFile> cleaned;
        for (const RemoteStagingFile& file : staging) {
            if (std::find(report.stagingFilesKept.begin(), report.stagingFilesKept.end(), file.path) ==
                report.stagingFilesKept.end()) {
                cleaned.push_back(file);
            }
        }
        configuration_.files.forgetStagingFiles(cleaned, id);
    }

    const ToolsAndHosting answered =
        probeAndPrepare(runner, report, machine.executables, MachineConnectReading::tmuxSupport(report));
    const Answer<ToolAnswers>& probed = answered.tools;
    if (const std::string* reason = reasonIn(probed)) return MachineConnection::Outcome::unreachable(*reason);
    const ToolAnswers& tools = std::get<ToolAnswers>(probed);

    const Date connectedAt = clock_->now();
    const auto git = report.toolPaths.find("git");
    MachineFacts facts{MachineConnectReading::systemName(report),
                       report.systemName.value_or(""),
                       report.user.value_or(""),
                       FilePathText::trimmed(report.home.value_or("")),
                       MachineConnectReading::tmuxSupport(report),
                       tools.tools,
                       git == report.toolPaths.end() ? std::nullopt : std::optional<std::string>(git->second),
                       report.clockSkew(std::get<ConnectReading>(reading).answeredAt).value_or(0),
                       connectedAt};
    if (report.home.value_or("").empty()) facts.home.clear();

    const Answer<PreparedHosting>& preparing = answered.hosting;
    if (const std::string* reason = reasonIn(preparing)) return MachineConnection::Outcome::unreachable(*reason);
    const PreparedHosting& prepared = std::get<PreparedHosting>(preparing);
    if (prepared.failure && facts.tmux.kind == RemoteTmuxSupport::Kind::holds) {
        Log::remote.notice("{}'s tmux failed the round trip; sessions there end with their connection", id.rawValue());
        facts.tmux = RemoteTmuxSupport::unusable(facts.tmux.version, *prepared.failure);
    }

    const ConnectRecord record(facts, identity, report.environment);
    if (!usableEntry(id)) return MachineConnection::Outcome::unreachable(removedReason);
    try {
        configuration_.files.writeConnectRecord(record, id);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        Log::remote.error("{}'s connect.json could not be written", id.rawValue());
    }
    makeInstances(id, record, report.environment, MachineConnectReading::pidDomain(report));
    entry = usableEntry(id);
    if (!entry) return MachineConnection::Outcome::unreachable(removedReason);
    auto shared = std::make_shared<SSHCommandRunner>(runner);
    entry->resolver->connected(shared, facts.gitPath);
    std::vector<std::string> protectedRoots;
    for (const ProviderRegistry::Entry& registered : registry_->all()) {
        if (registered.instance.machine != id) continue;
        for (const auto& root : registered.provider->storageRoots()) protectedRoots.push_back(root.string());
    }
    entry->files->connected(shared, report, protectedRoots);

    std::vector<MirroredRoot> roots;
    for (const ProviderRegistry::Entry& registered : registry_->all()) {
        if (registered.instance.machine != id) continue;
        const auto storage = registered.provider->storageRoots();
        if (storage.empty()) continue;
        roots.push_back(MirroredRoot{registered.instance.provider, FilePathText::trimmed(storage.front().string()),
                                     registered.provider->storageLayout()});
    }
    const std::optional<RemoteHostLink> link = hostLink(id, shared, report, prepared, entry->mirror);
    const RemoteHostedListing listing = RemoteHostedListing::of(report);
    std::vector<MachineCheck> checklist{
        MachineCheck::reachable(report.user.value_or(""), std::get<ConnectReading>(reading).elapsed, facts.home),
        MachineConnectReading::systemLine(report)};
    for (MachineCheck& line : MachineConnectReading::checklist(facts, report)) checklist.push_back(std::move(line));
    MirrorSession session{shared, report, roots, tools.executables, facts.clockSkew};
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end()) return MachineConnection::Outcome::unreachable(removedReason);
        found->second.facts = facts;
        found->second.checklist = std::move(checklist);
        found->second.session = session;
    }
    publish();

    std::weak_ptr<RemoteMachines> weak = weak_from_this();
    return MachineConnection::Outcome::connected([weak, id, mirror = entry->mirror, session, link, listing](
                                                     const std::function<bool()>& isCurrent) {
        auto self = weak.lock();
        if (!self || !self->usableEntry(id) || !isCurrent()) return;
        const int generation = self->beginCommit(id);
        mirror->connected(session);
        self->gitConnected(id);
        if (isCurrent() && self->hosting_) {
            if (link) {
                self->hosting_->machineConnected(*link, listing);
            } else {
                self->hosting_->machineDisconnected(id);
            }
        }
        if (isCurrent()) {
            Log::remote.notice("{} connected", id.rawValue());
            return;
        }
        if (!self->isLatestCommit(generation, id)) return;
        mirror->disconnected();
        if (self->hosting_) self->hosting_->machineDisconnected(id);
    });
}

int RemoteMachines::beginCommit(const MachineID& machine) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(machine);
    if (found == entries_.end()) return 0;
    return ++found->second.commits;
}

bool RemoteMachines::isLatestCommit(int generation, const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(machine);
    return found != entries_.end() && found->second.commits == generation;
}

void RemoteMachines::lost(const MachineID& machine) {
    const std::optional<Entry> entry = [&]() -> std::optional<Entry> {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(machine);
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }();
    if (!entry) return;
    entry->resolver->disconnected();
    entry->mirror->disconnected();
    if (hosting_) hosting_->machineDisconnected(machine);
}

}  // namespace kestrow
