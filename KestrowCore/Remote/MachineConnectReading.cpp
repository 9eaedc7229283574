/*
 * Derives from a machine's connect report what can be done there and what the user is told about
 * it. The functions keep no state and are independent readings of the report, save that checklist
 * and systemLine build on the others here. Where several things are wrong, the first test that
 * fails decides the answer, so the order of the tests is part of the result.
 */
#include "KestrowCore/Remote/MachineConnectReading.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/Remote/RemoteFileDialect.h"
#include "KestrowModel/ProcessDomainText.h"
#include "KestrowModel/RemoteScript.h"

namespace kestrow::MachineConnectReading {

namespace {

using Report = RemoteConnectReport;

// Lingering and a working systemd-run --user are both needed to keep the server alive; one alone
// doesn't count. Without KillUserProcesses neither matters.
bool logindEndsTheServer(const Report& report) {
    const bool systemdKeeps = report.systemdRun == Report::SystemdRun::works && report.linger == true;
    return report.killUserProcesses == true && !systemdKeeps;
}

}  // namespace

std::string systemName(const Report& report) {
    switch (report.system.kind) {
        case Report::System::Kind::linux: return "linux";
        case Report::System::Kind::darwin: return "darwin";
        case Report::System::Kind::unsupported: return report.system.name;
    }
    return report.system.name;
}

// Names the space in which a pid is meaningful. On Linux the hardware identity isn't enough, since
// pid 42 in two containers of one machine can be two processes, so the pid namespace is required
// too. If either is unknown there is no domain, rather than one that could match wrongly.
std::optional<std::string> pidDomain(const Report& report) {
    if (report.system.kind == Report::System::Kind::darwin) return std::string(ProcessDomainText::darwin);
    if (report.system.kind != Report::System::Kind::linux || !report.identity ||
        report.identity->kind != RemoteIdentity::Kind::linux) {
        return std::nullopt;
    }
    if (!report.pidNamespace || report.pidNamespace->empty()) return std::nullopt;
    return ProcessDomainText::linux(report.identity->hardware, *report.pidNamespace);
}

std::optional<MachineCheck> systemRefusal(const Report& report) {
    if (report.system.kind == Report::System::Kind::unsupported) return MachineCheck::unsupportedSystem(report.system.name, false);
    // Reached only for a known system, whose name is then reported with the busybox flag set.
    if (report.userland == Report::Userland::busybox) return MachineCheck::unsupportedSystem(systemName(report), true);
    return std::nullopt;
}

MachineCheck systemLine(const Report& report) {
    if (std::optional<MachineCheck> refusal = systemRefusal(report)) return *refusal;
    return MachineCheck::usableSystem(systemName(report), report.systemName.value_or(""));
}

// Reading needs a dialect; editing also needs a digest and a base64 decoder. If both tools are
// missing, the digest is the cause given.
RemoteFileSupport fileSupport(const Report& report) {
    const std::optional<RemoteFileDialect> dialect = RemoteFileDialect::of(report);
    if (!dialect) return RemoteFileSupport::unreadable();
    if (!dialect->digest) return RemoteFileSupport::readOnly(ReadOnlyCause::noDigestTool);
    if (!dialect->base64Decode) return RemoteFileSupport::readOnly(ReadOnlyCause::noBase64Decode);
    return RemoteFileSupport::editable(dialect->copiesAttributes);
}

std::vector<MachineCheck> checklist(const MachineFacts& facts, const Report& report) {
    std::vector<MachineCheck> lines{MachineCheck::tmux(facts.tmux), MachineCheck::files(fileSupport(report))};
    for (ProviderID provider : allProviderIDs) {
        // A provider without a recorded tool still gets its line, from a default RemoteTool.
        const auto tool = facts.tools.find(provider);
        lines.push_back(MachineCheck::toolLine(provider, tool == facts.tools.end() ? RemoteTool{} : tool->second));
    }
    lines.push_back(MachineCheck::clock(facts.clockSkew));
    lines.push_back(MachineCheck::runtimeFolder(report.runtimeFolder.value_or(""), report.isRuntimeFolderTerminalSafe()));
    return lines;
}

// The checks run from the tool itself to its surroundings: presence, version, logind, the runtime
// folder, then quoting. Only a tmux that passes them all is reported with its path and losses.
RemoteTmuxSupport tmuxSupport(const Report& report) {
    const auto path = report.toolPaths.find("tmux");
    if (path == report.toolPaths.end()) return RemoteTmuxSupport::missing();
    std::string version = report.tmuxVersion.value_or("");
    // "tmux 3.4" becomes "3.4"; text without that prefix is shown unchanged.
    if (version.rfind("tmux ", 0) == 0) version.erase(0, 5);
    const std::optional<RemoteTmuxVersion> release = report.tmuxRelease();
    if (!release) return RemoteTmuxSupport::unusable(version, "Moorwick can't tell which tmux this is");
    if (*release < RemoteTmuxVersion::floor()) return RemoteTmuxSupport::tooOld(version);
    if (logindEndsTheServer(report)) {
        return RemoteTmuxSupport::unusable(
            version, "logind ends a login's processes with it (KillUserProcesses), and systemd-run --user can't keep them");
    }
    // Both ready and lookedOnly pass, so a folder that was merely looked at doesn't count as a
    // failure.
    if (report.runtimeState.kind != Report::RuntimeState::Kind::ready &&
        report.runtimeState.kind != Report::RuntimeState::Kind::lookedOnly) {
        return RemoteTmuxSupport::unusable(version, "Moorwick's folder there could not be made");
    }
    if (!report.isRuntimeFolderTerminalSafe()) {
        return RemoteTmuxSupport::unusable(version, "Moorwick's folder there has a ' or \\ in its path");
    }
    if (RemoteQuoting::terminalRefusal(path->second)) {
        return RemoteTmuxSupport::unusable(version, "tmux's path there has a ' or \\ in it");
    }
    using Loss = RemoteTmuxSupport::Loss;
    std::vector<Loss> losses;
    // The lower bound must be tested first. Below 3.3 all three are lost, 3.3 itself loses links
    // and theme queries, and from 3.4 on nothing is lost.
    if (*release < RemoteTmuxVersion{3, 3, ""}) {
        losses = {Loss::links, Loss::themeQueries, Loss::deadPaneLine};
    } else if (*release < RemoteTmuxVersion{3, 4, ""}) {
        losses = {Loss::links, Loss::themeQueries};
    }
    return RemoteTmuxSupport::holds(version, path->second, std::move(losses));
}

std::map<ProviderID, ExecutablePath> executablePaths(const Report& report, const std::map<ProviderID, std::string>& overrides) {
    std::map<ProviderID, ExecutablePath> paths;
    for (ProviderID provider : allProviderIDs) {
        // A chosen path wins over a found one and is marked true. An empty override counts as
        // none, and a provider with neither is left out of the map.
        if (const auto chosen = overrides.find(provider); chosen != overrides.end() && !chosen->second.empty()) {
            paths[provider] = ExecutablePath{chosen->second, true};
        } else if (const auto found = report.toolPaths.find(std::string(toString(provider))); found != report.toolPaths.end()) {
            paths[provider] = ExecutablePath{found->second, false};
        }
    }
    return paths;
}

bool runsInBackgroundService(const Report& report, ProviderID provider) {
    if (provider != ProviderID::codex || !report.codexAppServer) return false;
    const Report::CodexAppServerAnswer& answer = *report.codexAppServer;
    // An answer without an exit status is taken as 0, so the output then decides alone.
    if (answer.exitStatus.value_or(0) != 0) return false;
    const std::optional<Json> parsed = json::parse(viewOf(answer.output));
    // The output must be a JSON object: "{}" passes, while "[]" or a plain error message doesn't.
    return parsed && parsed->is_object();
}

}  // namespace kestrow::MachineConnectReading
