#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/Log.h"

#include <cctype>

namespace kestrow {

namespace {

bool isInstallID(std::string_view id) {
    if (id.size() != 12) return false;
    for (const char c : id) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    }
    return true;
}

}  // namespace

RemoteMachines::Answer<RemoteMachines::PreparedHosting> RemoteMachines::prepareHosting(
    RemoteRunning& runner, const RemoteConnectReport& report, const RemoteTmuxSupport& support) {
    const bool ready = report.runtimeState.kind == RemoteConnectReport::RuntimeState::Kind::ready;
    if (support.kind != RemoteTmuxSupport::Kind::holds || !ready || !report.runtimeFolder) return PreparedHosting{};
    const RemoteHeldTmux held{support.path, *report.runtimeFolder + "/tmux.sock", *report.runtimeFolder + "/tmux.conf",
                              support.version, report.killUserProcesses == true};
    const std::string body = TmuxServer::configurationText(
        report.hasTmux256colorTerminfo == true ? std::optional<std::string>("tmux-256color") : std::nullopt);
    const std::string configuration = RemoteHostingScripts::marker(body) + "\n" + body;
    std::optional<RemoteHostingScripts::Preparation> answer;
    try {
        answer = RemoteHostingScripts::preparation(runner
                                                       .run(RemoteHostingScripts::prepare(held, configuration),
                                                            RemoteHostingTunables::preparationDeadline,
                                                            RemoteHostingTunables::preparationOutputLimit)
                                                       .output);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return reasonOf(std::current_exception());
    }
    if (!answer) return std::string("the computer's answer about its tmux stopped part way");
    if (answer->problem) return PreparedHosting{std::nullopt, answer->problem};
    return PreparedHosting{held, std::nullopt};
}

// Only a machine whose runtime folder is ready and may stand on a terminal's command line, whose
// home is known and whose system is one of the two, hosts at all; preparation decides whether
// its sessions are held in tmux or by their own connections.
std::optional<RemoteHostLink> RemoteMachines::hostLink(const MachineID& machine,
                                                        const std::shared_ptr<SSHCommandRunner>& runner,
                                                        const RemoteConnectReport& report,
                                                        const PreparedHosting& prepared,
                                                        const std::shared_ptr<MachineMirroring>& mirror) {
    const bool hosts = report.runtimeState.kind == RemoteConnectReport::RuntimeState::Kind::ready &&
                       report.runtimeFolder && report.isRuntimeFolderTerminalSafe() && report.home &&
                       report.system.kind != RemoteConnectReport::System::Kind::unsupported;
    if (!hosts) return std::nullopt;
    RemoteHostLink link{machine, runner->transport(), runner};
    link.system = report.system.kind == RemoteConnectReport::System::Kind::darwin ? RemoteSystem::darwin
                                                                                   : RemoteSystem::linux;
    link.home = *report.home;
    link.runtimeFolder = *report.runtimeFolder;
    link.environment = report.environment;
    link.loginShell = report.shell.value_or("");
    link.tools = RemoteHostLink::Tools{report.wrapperTools.env, report.wrapperTools.sed, report.wrapperTools.rm};
    link.tmux = prepared.server;
    link.personsTmux = RemotePersonsTmux::of(report);
    link.mirror = mirror;
    return link;
}

// A removal reaches a machine over its master while connected and over a connection of its own
// otherwise, except where that would be pointless (unreachable) or wrong (another computer now
// answers at the destination). The runtime folder is named after the install's id, so no other
// text may stand for it.
std::optional<RemoteRemovalReach> RemoteMachines::removalReach(const Entry& entry) {
    if (installIDTrouble()) return std::nullopt;
    const std::string id = installID();
    if (!isInstallID(id)) return std::nullopt;
    const MachineState state = entry.connection->state();
    if (state.kind == MachineState::Kind::unreachable) return std::nullopt;
    if (state.kind == MachineState::Kind::needsYou &&
        state.attention.kind == MachineAttention::Kind::differentMachine) {
        return std::nullopt;
    }
    const bool ownConnection = state.kind != MachineState::Kind::connected;
    auto runner = std::make_shared<SSHCommandRunner>(entry.connection->removalRunner(ownConnection));
    std::optional<std::string> tmux;
    if (entry.facts && entry.facts->tmux.kind == RemoteTmuxSupport::Kind::holds) tmux = entry.facts->tmux.path;
    return RemoteRemovalReach{std::move(runner), entry.machine.identity, id, std::move(tmux)};
}

std::optional<RemoteHostingScripts::RemovalAnswer> RemoteMachines::removalScript(
    const RemoteHostingScripts::RemovalStep& step, const RemoteRemovalReach& reach, Duration timeout) {
    std::vector<std::string> tmux;
    if (reach.tmux) tmux.push_back(*reach.tmux);
    try {
        const RemoteScript script = RemoteHostingScripts::removal(
            step, RemoteHostingScripts::RuntimeFolder{RemoteHostingScripts::RuntimeFolder::InstallID{reach.installID}},
            reach.identity, tmux, "/proc");
        return RemoteHostingScripts::removalAnswer(
            reach.runner->run(script, timeout, RemoteHostingTunables::removalOutputLimit).output);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

void RemoteMachines::deleteRuntimeFolder(const MachineID& machine, const std::optional<RemoteRemovalReach>& reach) {
    if (!reach) {
        Log::remote.notice("{}'s runtime folder stays: it cannot be reached", machine.rawValue());
        return;
    }
    const auto answer = removalScript(RemoteHostingScripts::RemovalStep{RemoteHostingScripts::RemovalStep::Delete{}},
                                      *reach, RemoteHostingTunables::removalDeleteDeadline);
    if (!answer) {
        Log::remote.notice("{}'s runtime folder stays: the machine did not answer", machine.rawValue());
    } else if (answer->isAnotherMachine) {
        Log::remote.notice("{}'s runtime folder stays: its destination reaches another machine", machine.rawValue());
    } else if (!answer->deleted) {
        Log::remote.notice(
            "{}'s runtime folder stays: {} of Moorwick's panes and {} of its own connections' still run there, or its "
            "server could not be read",
            machine.rawValue(), answer->panes.size(), answer->bound.size());
    }
}

}  // namespace kestrow
