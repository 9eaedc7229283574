#include "KestrowCore/Remote/MachineConnectReading.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Report = RemoteConnectReport;
using Support = RemoteTmuxSupport;
using Loss = RemoteTmuxSupport::Loss;

Report usable(std::string version, std::string path = "/usr/bin/tmux") {
    Report report;
    report.system = {Report::System::Kind::linux, {}};
    report.toolPaths["tmux"] = std::move(path);
    report.tmuxVersion = std::move(version);
    report.runtimeFolder = "/home/u/.cache/kestrow/0123456789ab";
    report.runtimeState = {Report::RuntimeState::Kind::ready, {}};
    return report;
}

TEST(MachineConnectReadingTests, TmuxSupport) {
    struct Case {
        const char* name;
        Report report;
        Support support;
    };
    Report noVersion = usable("");
    noVersion.tmuxVersion.reset();
    Report logind = usable("tmux 3.4");
    logind.killUserProcesses = true;
    logind.systemdRun = Report::SystemdRun::works;
    logind.linger = false;
    Report lingering = logind;
    lingering.linger = true;
    Report noFolder = usable("tmux 3.4");
    noFolder.runtimeState = {Report::RuntimeState::Kind::failed, "not-owned"};
    Report looking = usable("tmux 3.4");
    looking.runtimeState = {Report::RuntimeState::Kind::lookedOnly, {}};
    Report quoteFolder = usable("tmux 3.4");
    quoteFolder.runtimeFolder = "/home/o'brien/.cache";
    Report noTmux;
    const std::string logindReason =
        "logind ends a login's processes with it (KillUserProcesses), and systemd-run --user can't keep them";
    const Case cases[] = {
        {"no tmux", noTmux, Support::missing()},
        {"no version", noVersion, Support::unusable("", "Moorwick can't tell which tmux this is")},
        {"3.2", usable("tmux 3.2"), Support::tooOld("3.2")},
        {"3.2a", usable("tmux 3.2a"), Support::holds("3.2a", "/usr/bin/tmux", {Loss::links, Loss::themeQueries, Loss::deadPaneLine})},
        {"3.3a", usable("tmux 3.3a"), Support::holds("3.3a", "/usr/bin/tmux", {Loss::links, Loss::themeQueries})},
        {"3.4", usable("tmux 3.4"), Support::holds("3.4", "/usr/bin/tmux", {})},
        {"logind without linger", logind, Support::unusable("3.4", logindReason)},
        {"logind with linger", lingering, Support::holds("3.4", "/usr/bin/tmux", {})},
        {"no folder", noFolder, Support::unusable("3.4", "Moorwick's folder there could not be made")},
        {"looking", looking, Support::holds("3.4", "/usr/bin/tmux", {})},
        {"a quote in the folder", quoteFolder, Support::unusable("3.4", "Moorwick's folder there has a ' or \\ in its path")},
        {"a quote in tmux's path", usable("tmux 3.4", "/opt/it's/tmux"), Support::unusable("3.4", "tmux's path there has a ' or \\ in it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MachineConnectReading::tmuxSupport(c.report), c.support);
    }
}

TEST(MachineConnectReadingTests, SystemAndExecutables) {
    Report report = usable("tmux 3.4");
    EXPECT_EQ(MachineConnectReading::systemRefusal(report), std::nullopt);
    report.userland = Report::Userland::busybox;
    EXPECT_EQ(MachineConnectReading::systemRefusal(report), (MachineConnectReading::SystemRefusal{"linux", true}));
    report.system = {Report::System::Kind::unsupported, ""};
    EXPECT_EQ(MachineConnectReading::systemRefusal(report), (MachineConnectReading::SystemRefusal{"", false}));

    report.toolPaths = {{"claude", "/usr/bin/claude"}, {"codex", "/usr/bin/codex"}};
    const auto paths = MachineConnectReading::executablePaths(report, {{ProviderID::claude, "/opt/claude"}, {ProviderID::codex, ""}});
    EXPECT_EQ(paths.at(ProviderID::claude), (MachineConnectReading::ExecutablePath{"/opt/claude", true}));
    EXPECT_EQ(paths.at(ProviderID::codex), (MachineConnectReading::ExecutablePath{"/usr/bin/codex", false}));
    EXPECT_TRUE(MachineConnectReading::executablePaths(Report{}, {}).empty());
}

}  // namespace
}  // namespace kestrow
