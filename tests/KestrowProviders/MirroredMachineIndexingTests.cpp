/*
 * Follows one transcript from a test machine into the search index, with the mirror, provider,
 * registry and indexer put together by hand instead of by the machine service. Scripts sent over
 * SSH write the transcript, the mirror brings it here, and the provider reads it through the
 * mirror's ports for the indexer to store. The indexer runs before the provider is registered, and
 * the mirror is connected last, so the content arrives while everything is listening. A second
 * prompt then checks that an append is followed too.
 */
#include "KestrowBase/Json.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Indexing/MachineScopedProvider.h"
#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/MachineProviders.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// Builds one transcript record as a single line of JSON without its newline, which the caller's
// printf adds. The result is put between single quotes in a shell script, so neither the folder
// nor the text may contain one.
std::string claudePrompt(const std::string& folder, const std::string& session, const std::string& text) {
    return json::compactText(Json{{"type", "user"},
                                  {"cwd", folder},
                                  {"sessionId", session},
                                  {"message", {{"role", "user"}, {"content", text}}},
                                  {"timestamp", "2025-03-01T10:00:00Z"}});
}

// Runs the SSH program on this computer with the transport's own arguments. The test uses it to
// open the connection and, at its end, to close it.
CommandResult runSSH(const SSHTransport& transport, std::vector<std::string> arguments) {
    Command command;
    command.executable = transport.executable;
    command.arguments = std::move(arguments);
    command.environment = transport.environment;
    command.inheritsEnvironment = true;
    command.timeout = 30s;
    command.outputLimit = 1 << 20;
    return SystemCommandRunner(500ms).run(command);
}

// The whole road of a machine's transcript: written there by an agent, listed by the watch
// channel, copied by the mirror, read by the real Claude Code provider through the mirror's
// ports, indexed into the store and found by search as a session of that machine.
TEST(MirroredMachineIndexingTests, APromptWrittenOnTheMachineIsFoundBySearchAsItsSession) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    ASSERT_EQ(runSSH(machine.transport(), machine.transport().masterArguments()).exitStatus, 0);
    const auto runner = std::make_shared<SSHCommandRunner>(machine.transport(), std::make_shared<SystemCommandRunner>(500ms));
    const auto onMachine = [&](const std::string& script) {
        return stringOf(runner->run(RemoteScript::make(script, RemoteToken::make("KESTROW_")), 20s, 1 << 20).output);
    };
    // Prints the path without a trailing newline, so that it can be used as the start of other
    // paths as it stands.
    const std::string base = onMachine("mkdir -p \"$XDG_CACHE_HOME/h/project\" \"$XDG_CACHE_HOME/runtime\" && "
                                       "printf '%s' \"$XDG_CACHE_HOME\"");
    // A folder of the test's own stands in as the home, so the user's real transcripts on the
    // machine are not read.
    const std::string home = base + "/h";
    const std::string project = home + "/project";
    std::string folderName = project;
    // Claude Code names a project's transcript folder after its path, with dashes for slashes:
    // "/tmp/c/h/project" becomes "-tmp-c-h-project".
    std::replace(folderName.begin(), folderName.end(), '/', '-');
    const std::string transcripts = home + "/.claude/projects/" + folderName;
    // The first prompt is written before the mirror connects, so it has to be found as existing
    // content and not as a change.
    onMachine("mkdir -p '" + transcripts + "' && printf '%s\\n' '" + claudePrompt(project, "e2e", "Fix the login bug") +
              "' > '" + transcripts + "/e2e.jsonl'");

    TempDir dir{"mirrored-indexing"};
    const MachineID id = MachineID::fromIdentity("linux:mirrored-indexing");
    // Nothing moves this clock during the test. The indexer has a separate one, which the polling
    // below advances.
    const auto clock = std::make_shared<ManualContinuousClock>();
    const auto mirror = Mirror::make(id, dir / "machines" / id.rawValue(), Mirror::Tuning::standard(), clock);
    // Files, changes and processes come from the mirror, while commands go to the machine through
    // the runner. The refresh callback holds the mirror, so it lives as long as any copy of the
    // ports.
    const ProviderRegistry::MachinePorts ports{mirror->fileSystem(), mirror->watcher(), mirror->processInspector(),
                                              ProviderRegistry::MachineLink{[mirror] { mirror->refreshNow(); }, runner}};
    MachineProviderSetup setup{id, ProviderID::claude, {{"HOME", home}}, home, std::nullopt, runner,
                               std::make_shared<SystemWallClock>(), std::nullopt, ports};
    const auto provider = MachineProviders::make(setup);
    ASSERT_TRUE(provider);

    const auto registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{},
        ProviderRegistry::MachinePorts{std::make_shared<SystemFileSystem>(), std::make_shared<SystemFileWatcher>(50ms),
                                       std::make_shared<SystemProcessInspector>()});
    const auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(dir / "kestrow.sqlite"),
                                                            std::make_shared<SystemWallClock>());
    const auto indexerClock = std::make_shared<ManualContinuousClock>();
    const auto resolver = std::make_shared<ProjectResolver>(std::make_shared<SystemCommandRunner>(500ms),
                                                            std::make_shared<SystemFileSystem>(), GitCommands(std::nullopt, {}, {}));
    const auto indexer = Indexer::make(store, registry, resolver, nullptr, indexerClock);
    indexer->start();
    // The indexer settles with an empty registry first, so the provider reaches it as an addition
    // while it runs.
    indexer->settle();
    // As the machine service registers a machine's provider.
    registry->add(ProviderInstance{id, ProviderID::claude}, std::make_shared<MachineScopedProvider>(id, provider), ports);

    MirrorSession session;
    session.remote = runner;
    session.report.system.kind = RemoteConnectReport::System::Kind::linux;
    session.report.userland = RemoteConnectReport::Userland::gnu;
    session.report.stat = RemoteConnectReport::StatDialect::gnu;
    session.report.runtimeFolder = base + "/runtime";
    // The root is the folder above "projects", where the transcript was written, and the layout
    // comes from the provider that will read it.
    session.roots = {{ProviderID::claude, home + "/.claude", provider->storageLayout()}};
    mirror->connected(session);

    // The indexer's clock stands still between tries, so each one moves it on by the quiet time
    // after a file change; without that the change would never come due.
    const auto found = [&] {
        indexerClock->advance(Indexer::fileChangeQuiet);
        for (const SearchHit& hit : store->search("login bug", 10, std::nullopt)) {
            // Both halves matter: the identifier is the transcript's session, and the ending after
            // "@" shows that it was stored as this machine's and not as one of this computer.
            if (hit.id().identifier() == "e2e" && hit.id().rawValue().ends_with("@" + id.rawValue())) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(found, 90s)) << "the machine's session was never found";

    // A prompt appended there follows.
    onMachine("printf '%s\\n' '" + claudePrompt(project, "e2e", "Now add a test for the parser") + "' >> '" + transcripts +
              "/e2e.jsonl'");
    // Any hit will do here, because "parser" occurs only in the appended prompt and the store
    // began empty.
    EXPECT_TRUE(eventually(
        [&] {
            indexerClock->advance(Indexer::fileChangeQuiet);
            return !store->search("parser", 10, std::nullopt).empty();
        },
        90s));

    // Taken down from the reader towards the source: the indexer stops before the mirror it reads
    // from, and the mirror lets go before the SSH connection is closed.
    indexer->stopAndSettle();
    mirror->disconnected();
    runSSH(machine.transport(), machine.transport().exitArguments());
}

}  // namespace
}  // namespace kestrow::testing
