/*
 * Reads hand-built connect reports and compares what is concluded from them: whether tmux can hold
 * sessions, which process-id space the machine has, whether its system will do, where its tools
 * are, how far its files can be edited, and the checklist made of it all. The tests mostly start
 * from a report that passes and change the fact in question, so that a different result is owed to
 * that fact. No machine is reached; the reports are plain values that can be copied and altered
 * freely.
 */
#include "KestrowCore/Remote/MachineConnectReading.h"

#include "KestrowCore/Remote/RemoteFileDialect.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrow {
namespace {

using Report = RemoteConnectReport;
using Support = RemoteTmuxSupport;
using Loss = RemoteTmuxSupport::Loss;

// The passing base report: Linux, a tmux path and version, and a runtime folder that is ready.
// Userland, file tools and identity are not set, so a test that depends on them must set them
// itself.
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
    // The version is taken away altogether rather than left as empty text. The result still names
    // it as an empty string.
    Report noVersion = usable("");
    noVersion.tmuxVersion.reset();
    // Three facts together make this refusal: logind ends the processes, systemd-run works, and
    // linger is off. The next report changes linger alone, and tmux is held again.
    Report logind = usable("tmux 3.4");
    logind.killUserProcesses = true;
    logind.systemdRun = Report::SystemdRun::works;
    logind.linger = false;
    Report lingering = logind;
    lingering.linger = true;
    Report noFolder = usable("tmux 3.4");
    // A folder that failed rules tmux out, while one that was only looked at, just below, does not
    // count against it.
    noFolder.runtimeState = {Report::RuntimeState::Kind::failed, "not-owned"};
    Report looking = usable("tmux 3.4");
    looking.runtimeState = {Report::RuntimeState::Kind::lookedOnly, {}};
    Report quoteFolder = usable("tmux 3.4");
    quoteFolder.runtimeFolder = "/home/o'brien/.cache";
    Report noTmux;
    const std::string logindReason =
        "logind ends a login's processes with it (KillUserProcesses), and systemd-run --user can't keep them";
    // The letter after the number counts: 3.2 is too old, while 3.2a is held with three losses.
    // 3.3a has two losses and 3.4 none. The word before the number in the reported version does
    // not reach the result.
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

// The process-id space a machine reports is named as the agents name theirs in their registers:
// the kernel, and on Linux the machine id and the pid namespace's link text.
TEST(MachineConnectReadingTests, ProcessDomainIsTheKernelTheMachineAndItsPidNamespace) {
    Report onLinux = usable("tmux 3.4");
    onLinux.identity = RemoteIdentity{RemoteIdentity::Kind::linux, "3f1c9a", 1000};
    onLinux.pidNamespace = "pid:[4026531836]";
    // A missing part gives no domain at all rather than a shorter one, both for an empty namespace
    // here and for an absent identity below.
    Report noNamespace = onLinux;
    noNamespace.pidNamespace = "";
    Report noIdentity = onLinux;
    noIdentity.identity.reset();
    // On darwin the kernel's name is the whole domain: the identity is set here but does not
    // appear in it, and no namespace is needed.
    Report mac = onLinux;
    mac.system = {Report::System::Kind::darwin, {}};
    mac.identity = RemoteIdentity{RemoteIdentity::Kind::darwin, "0A1B-2C", 501};
    mac.pidNamespace.reset();
    // The Linux identity and namespace are kept, so only the kind of system can be what leaves
    // this one without a domain.
    Report other = onLinux;
    other.system = {Report::System::Kind::unsupported, "FreeBSD"};
    const std::pair<Report, std::optional<std::string>> cases[] = {
        {onLinux, "linux:3f1c9a:pid:[4026531836]"}, {noNamespace, std::nullopt}, {noIdentity, std::nullopt},
        {mac, "darwin"},                           {other, std::nullopt},
    };
    for (const auto& [report, domain] : cases) EXPECT_EQ(MachineConnectReading::pidDomain(report), domain);
}

TEST(MachineConnectReadingTests, SystemAndExecutables) {
    Report report = usable("tmux 3.4");
    // Neither a userland nor a system name has been reported yet, and that alone is no refusal.
    EXPECT_EQ(MachineConnectReading::systemRefusal(report), std::nullopt);
    EXPECT_EQ(MachineConnectReading::systemLine(report), MachineCheck::usableSystem("linux", "")) << "cut short before os-name";
    report.systemName = "Debian GNU/Linux 12";
    EXPECT_EQ(MachineConnectReading::systemLine(report), MachineCheck::usableSystem("linux", "Debian GNU/Linux 12"));
    // With busybox the line turns into the refusal, and the system name that was just set no
    // longer shows.
    report.userland = Report::Userland::busybox;
    EXPECT_EQ(MachineConnectReading::systemRefusal(report), MachineCheck::unsupportedSystem("linux", true));
    EXPECT_EQ(MachineConnectReading::systemLine(report), MachineCheck::unsupportedSystem("linux", true));
    // The userland is still busybox, yet the flag expected is false: an unsupported system is the
    // reason given, whatever its userland.
    report.system = {Report::System::Kind::unsupported, ""};
    EXPECT_EQ(MachineConnectReading::systemRefusal(report), MachineCheck::unsupportedSystem("", false));
    EXPECT_EQ(MachineConnectReading::systemLine(report), MachineCheck::unsupportedSystem("", false));

    report.toolPaths = {{"claude", "/usr/bin/claude"}, {"codex", "/usr/bin/codex"}};
    // A path passed in goes before the reported one and is marked true. An empty one counts as not
    // set, so codex falls back to the path in the report, marked false.
    const auto paths = MachineConnectReading::executablePaths(report, {{ProviderID::claude, "/opt/claude"}, {ProviderID::codex, ""}});
    EXPECT_EQ(paths.at(ProviderID::claude), (MachineConnectReading::ExecutablePath{"/opt/claude", true}));
    EXPECT_EQ(paths.at(ProviderID::codex), (MachineConnectReading::ExecutablePath{"/usr/bin/codex", false}));
    // With neither source there is no entry, not an entry with an empty path.
    EXPECT_TRUE(MachineConnectReading::executablePaths(Report{}, {}).empty());
}

// A complete set of tools: in a GNU userland it makes files editable, with the flag true. Cases
// take single tools away from it.
RemoteFileTools gnuTools() {
    RemoteFileTools tools;
    tools.digest = RemoteFileTools::Digest::sha256sum;
    tools.resolver = RemoteFileTools::Resolver::realpath;
    tools.base64Decode = "-d";
    tools.copier = RemoteFileTools::Copier::gnu;
    return tools;
}

// Only Codex runs in a background service, and only when it answered with a status of 0 (or
// none) and a whole JSON object.
TEST(MachineConnectReadingTests, BackgroundServiceOnlyForAnAnswerThatIsAJsonObject) {
    using Answer = Report::CodexAppServerAnswer;
    struct Case {
        const char* name;
        std::optional<Answer> answer;
        bool runs;
    };
    // The whole output has to be one JSON object. A newline after it is accepted, but a warning
    // before it or a second object after it is not.
    const Case cases[] = {
        {"not asked", std::nullopt, false},
        {"an object", Answer{0, bytesOf("{\"cliVersion\":\"1\",\"appServerVersion\":\"1\"}\n")}, true},
        {"no status", Answer{std::nullopt, bytesOf("{}")}, true},
        {"a failed status", Answer{1, bytesOf("{}")}, false},
        {"killed", Answer{137, {}}, false},
        {"an array", Answer{0, bytesOf("[{}]")}, false},
        {"a string", Answer{0, bytesOf("\"{}\"")}, false},
        {"nothing", Answer{0, {}}, false},
        {"cut short", Answer{0, bytesOf("{\"cliVersion\":")}, false},
        {"two objects", Answer{0, bytesOf("{} {}")}, false},
        {"a warning before it", Answer{0, bytesOf("warning: old\n{}")}, false},
        {"not UTF-8", Answer{0, bytesOf("{\"a\":\"\xff\"}")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Report report;
        report.codexAppServer = c.answer;
        EXPECT_EQ(MachineConnectReading::runsInBackgroundService(report, ProviderID::codex), c.runs);
        // The same answer never counts for Claude, even in the cases where it is enough for Codex.
        EXPECT_FALSE(MachineConnectReading::runsInBackgroundService(report, ProviderID::claude));
    }
}

TEST(MachineConnectReadingTests, FileSupportFollowsTheDialect) {
    Report report = usable("tmux 3.4");
    report.userland = Report::Userland::gnu;
    struct Case {
        const char* name;
        std::function<void(Report&)> change;
        RemoteFileSupport support;
    };
    // The flag of editable follows the copier: true for GNU cp, false for another. Without a
    // digest or a decoder files can still be read, but without a resolver, or with no tools at
    // all, they cannot.
    const Case cases[] = {
        {"all tools", [](Report&) {}, RemoteFileSupport::editable(true)},
        {"another cp", [](Report& r) { r.fileTools->copier = RemoteFileTools::Copier::other; }, RemoteFileSupport::editable(false)},
        {"no runtime folder stays editable", [](Report& r) { r.runtimeState = {Report::RuntimeState::Kind::failed, "x"}; },
         RemoteFileSupport::editable(true)},
        {"neither digest nor decoder: the digest first",
         [](Report& r) {
             // Both are missing, but only one cause can be given. The case after this one shows
             // the decoder's own cause.
             r.fileTools->digest.reset();
             r.fileTools->base64Decode.reset();
         },
         RemoteFileSupport::readOnly(ReadOnlyCause::noDigestTool)},
        {"no decoder", [](Report& r) { r.fileTools->base64Decode.reset(); }, RemoteFileSupport::readOnly(ReadOnlyCause::noBase64Decode)},
        {"no file tools (cut short)", [](Report& r) { r.fileTools.reset(); }, RemoteFileSupport::unreadable()},
        {"no resolver", [](Report& r) { r.fileTools->resolver.reset(); }, RemoteFileSupport::unreadable()},
        {"a bsd userland with GNU stat", [](Report& r) { r.userland = Report::Userland::bsd; r.stat = Report::StatDialect::gnu; },
         RemoteFileSupport::unreadable()},
        {"busybox", [](Report& r) { r.userland = Report::Userland::busybox; }, RemoteFileSupport::unreadable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the changes from adding up. The tools go in before the
        // change runs, because several changes reach through the optional to alter them.
        Report changed = report;
        changed.fileTools = gnuTools();
        c.change(changed);
        EXPECT_EQ(MachineConnectReading::fileSupport(changed), c.support);
    }

    // Asked directly, the dialect gives the folder as a cause for reading only, although the
    // support above stayed editable when the folder had failed.
    Report folderless = report;
    folderless.fileTools = gnuTools();
    folderless.runtimeState = {Report::RuntimeState::Kind::lookedOnly, {}};
    const auto dialect = RemoteFileDialect::of(folderless);
    ASSERT_TRUE(dialect);
    EXPECT_EQ(dialect->readOnlyCause(), ReadOnlyCause::noRuntimeFolder);
    EXPECT_EQ(dialect->kestrowFolder, folderless.runtimeFolder) << "the folder as reported, whatever its state";
    EXPECT_TRUE(dialect->isCaseSensitive) << "untested case on linux";
}

TEST(MachineConnectReadingTests, ChecklistFollowsTheSystemLine) {
    Report report = usable("tmux 3.4");
    report.userland = Report::Userland::gnu;
    report.fileTools = gnuTools();
    // The quote makes the folder line false. The tmux line stays good because it is taken from the
    // facts, not read again from this report.
    report.runtimeFolder = "/home/o'brien/.cache/kestrow/0123456789ab";
    MachineFacts facts;
    facts.tmux = RemoteTmuxSupport::holds("3.4", "/usr/bin/tmux", {});
    const RemoteTool codex{"/usr/bin/codex", "codex 1.0", false, true};
    // Only codex has facts. The line for Claude is still expected, built from an empty tool.
    facts.tools[ProviderID::codex] = codex;
    facts.clockSkew = -2.5;
    // The order of the lines is part of what is compared, and the system line is not among them.
    const std::vector<MachineCheck> expected{
        MachineCheck::tmux(facts.tmux),
        MachineCheck::files(RemoteFileSupport::editable(true)),
        MachineCheck::toolLine(ProviderID::claude, RemoteTool{}),
        MachineCheck::toolLine(ProviderID::codex, codex),
        MachineCheck::clock(-2.5),
        MachineCheck::runtimeFolder("/home/o'brien/.cache/kestrow/0123456789ab", false),
    };
    EXPECT_EQ(MachineConnectReading::checklist(facts, report), expected);
    EXPECT_EQ(expected[2].item(), MachineCheck::Item::claudeCode);
    EXPECT_EQ(expected[3].item(), MachineCheck::Item::codex);
    // Without a reported folder the last line does not disappear; it carries an empty path.
    report.runtimeFolder.reset();
    EXPECT_EQ(MachineConnectReading::checklist(facts, report).back(), MachineCheck::runtimeFolder("", false));
}

}  // namespace
}  // namespace kestrow
