#include "Moorwick/SystemBootstrapSteps.h"

#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/ProcessDomain.h"
#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/KestrowCore/System/StreamCollector.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set in the run of the test that has its own home over the account's home folder.
constexpr const char* ownHomeVariable = "KESTROW_TEST_OWN_HOME";

bool hasOwnHome() {
    const char* own = std::getenv(ownHomeVariable);
    const char* home = std::getenv("HOME");
    return own != nullptr && home != nullptr && std::string(own) == home;
}

std::string currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// ssh reads the settings of the account's home folder, not of $HOME: the test runs again, alone,
// in a mount namespace of its own with a new home bound over that folder, so the program's own
// ssh reaches the test machine through the home's settings as it would a person's.
void runAgainWithOwnHome() {
    TempDir home{"services-home"};
    TempDir runtime{"services-run"};
    ::chmod(runtime.path().c_str(), 0700);
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account && account->pw_dir);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    Command command;
    command.executable = "/usr/bin/unshare";
    command.arguments = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                         "mount --bind \"$HOME\" \"$1\" && exec \"$0\" --gtest_filter=\"$2\"", self.string(),
                         account->pw_dir, currentTestName()};
    command.environment = {{"HOME", home.path().string()},
                           {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                           {"XDG_RUNTIME_DIR", runtime.path().string()},
                           {"SHELL", "/bin/sh"},
                           {"PATH", "/usr/bin:/bin"},
                           {"KESTROW_LOG_STDERR", "1"},
                           {ownHomeVariable, home.path().string()}};
    command.inheritsEnvironment = true;
    command.timeout = 400s;
    command.outputLimit = 1 << 22;
    const CommandResult result = SystemCommandRunner(500ms).run(command);
    EXPECT_EQ(result.exitStatus, 0) << result.outputText() << result.errorText();
}

bool hasConnected(const std::vector<std::vector<MachineStatus>>& published, const MachineID& machine) {
    return std::ranges::any_of(published, [&](const std::vector<MachineStatus>& statuses) {
        return std::ranges::any_of(statuses, [&](const MachineStatus& status) {
            return status.id() == machine && status.state.kind == MachineState::Kind::connected;
        });
    });
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The core services as the program makes them, with a stored computer: the test machine, reached
// through the home's ssh settings. Every remote service answers once: the files (list, read,
// save, watch), git there, hosting a session there, and the mirror that brings its transcript
// here to be indexed.
TEST(SystemBootstrapStepsTests, TheProgramsServicesServeAStoredComputerThroughEveryRemoteService) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    if (!hasOwnHome()) return runAgainWithOwnHome();

    TestMachine machine;
    const fs::path home = std::getenv("HOME");
    fs::create_directories(home / ".ssh");
    fs::permissions(home / ".ssh", fs::perms::owner_all);
    fs::copy_file(machine.folder() / "ssh_config", home / ".ssh" / "config");

    // Start-up's own steps, in start-up's order, up to the container.
    SystemBootstrapSteps steps(std::nullopt, LaunchLocationGuard::Context{});
    CoreConfiguration configuration = CoreConfiguration::standard(steps.applicationSupportDirectory(), std::nullopt);
    configuration.createSupportDirectory();
    const passwd* user = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(user);
    const std::string identity = "linux:" + machine.machineID() + ":uid:" + std::to_string(user->pw_uid);
    const MachineID id = MachineID::fromIdentity(identity);
    SQLiteSessionStore(KestrowDatabase::open(configuration.databaseURL()), std::make_shared<SystemWallClock>())
        .saveMachine(Machine{id, identity, "box", machine.destination(), "desktopcomputer", true});

    const std::shared_ptr<CommandRunning> runner = steps.makeCommandRunner();
    const Command::Environment environment = QCoro::waitFor(steps.loginEnvironment(runner));
    const std::shared_ptr<FileSystemWatching> watcher = steps.makeFileWatcher();
    ProviderContext context(environment, home, std::nullopt, steps.fileSystem(), watcher, runner, steps.processInspector(),
                            steps.wallClock(), ProcessDomain::thisComputer());
    context.ownFolders = configuration.ownFolders();
    const TmuxServer::Availability tmux = QCoro::waitFor(steps.prepareTmux(environment, configuration, runner));
    const std::optional<fs::path> git = QCoro::waitFor(steps.locateGit(environment, runner));
    const BootstrapSteps::ServiceParts parts{configuration, steps.installedProviders(context, {}), watcher, runner,
                                             tmux.server, GitCommands(git, environment, steps.processEnvironment())};
    // What the step throws ends the test in its words.
    std::shared_ptr<const CoreServices> services;
    std::string failure;
    auto making = [&]() -> QCoro::Task<> {
        try {
            services = co_await steps.makeServices(parts);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    };
    QCoro::waitFor(making());
    ASSERT_TRUE(services) << failure;
    ASSERT_TRUE(services->machines());
    QCoro::waitFor(steps.startIndexer(services));
    // The program starts the computers after the first index pass.
    QCoro::waitFor(steps.startMachines(services));

    StreamCollector<std::vector<MachineStatus>> statuses(services->machines()->statuses());
    ASSERT_TRUE(statuses.waitUntil([&](const auto& published) { return hasConnected(published, id); }, 120s));

    // Files: a folder made, a file saved, listed and read back, and a change made there seen.
    const std::shared_ptr<const ProjectFileSystem> files = services->machines()->files(id);
    ASSERT_TRUE(files);
    const std::string project = (machine.cacheHome() / "project").string();
    files->createFolder(project);
    EXPECT_EQ(files->save(bytesOf("hello\n"), project + "/notes.txt", SaveExpectation::noFile(), false, false).kind,
              SaveOutcome::Kind::saved);
    const FolderListing listing = files->list(project, false);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries.front().name, "notes.txt");
    const std::optional<FileReading> reading = files->read(project + "/notes.txt", 1 << 20);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->data, bytesOf("hello\n"));
    StreamCollector<ProjectFileEvent> events(files->eventsUnder({project}));
    const fs::path written = fs::path(project) / "written-there.txt";
    EXPECT_TRUE(eventually([&] {
        std::ofstream(written) << "a line more\n";
        return events.waitUntil([&](const std::vector<ProjectFileEvent>& seen) {
            return std::ranges::any_of(seen, [&](const ProjectFileEvent& event) {
                const auto* changes = std::get_if<ProjectFileChanges>(&event);
                return changes && std::ranges::any_of(changes->changes, [&](const ProjectFileChange& change) {
                           return change.path == written.string();
                       });
            });
        }, 5s);
    }, 90s)) << "no change seen under " << project;

    // Git there reads a repository of the machine.
    const fs::path repository = machine.cacheHome() / "repository";
    fs::create_directories(repository);
    ASSERT_EQ(std::system(("git init -q " + repository.string()).c_str()), 0);
    ASSERT_TRUE(giveTreeTo(repository, user->pw_uid, user->pw_gid));
    const std::shared_ptr<GitService> gitThere = services->machines()->git(id);
    ASSERT_TRUE(gitThere);
    StreamCollector<GitObservation> observed(gitThere->observe(repository));
    EXPECT_TRUE(observed.waitUntil([](const std::vector<GitObservation>& seen) {
        return std::ranges::any_of(seen, [](const GitObservation& one) { return one.kind == GitObservation::Kind::status; });
    }, 60s)) << "git there gave no status";

    // Hosting: a session started there runs the agent there, which registers and writes its
    // first prompt; the mirror brings the transcript here, where the index finds it as the
    // machine's.
    const SessionLauncher::Launch launch =
        services->launcher()->startSession(project, ProviderInstance{id, ProviderID::claude});
    const fs::path registers = machine.folder() / "claude" / "sessions";
    std::optional<pid_t> agent;
    ASSERT_TRUE(eventually([&] {
        if (!fs::is_directory(registers)) return false;
        for (const auto& entry : fs::directory_iterator(registers)) {
            if (entry.path().extension() == ".json") agent = static_cast<pid_t>(std::stoi(entry.path().stem().string()));
        }
        return agent.has_value();
    }, 60s)) << "the agent did not start there";
    EXPECT_TRUE(eventually([&] {
        for (const SearchHit& hit : services->store()->search("hello from the fake agent", 10, std::nullopt)) {
            if (hit.id().rawValue().ends_with("@" + id.rawValue())) return true;
        }
        return false;
    }, 120s)) << "the machine's transcript was not mirrored and indexed";

    // Ended means gone or a zombie: the machine's tmux misses a pane's SIGCHLD that lands while
    // it runs its utmp helper (SIGCHLD at its default meanwhile), and then reaps that pane only
    // at its next child's end, so a killed agent can stay a zombie, dead, for as long as tmux runs.
    services->processes()->stop(launch.execution.id, StopMode::kill);
    EXPECT_TRUE(eventually([&] { return !isRunning(*agent); }, 30s)) << "the agent there did not stop";
    if (tmux.server) {
        Command end;
        end.executable = tmux.server->executable();
        end.arguments = {"-S", configuration.tmuxSocketURL().string(), "kill-server"};
        end.timeout = 30s;
        SystemCommandRunner(500ms).run(end);
    }
}

}  // namespace
}  // namespace kestrow::testing
