// The machine service's start with ten stored machines (ten test machines: sshd on 127.0.0.1,
// each its own computer; needs root and the account scripts/setup makes) until every one is
// connected, beside ten bare `ssh -o ControlMaster=yes <host> true` run at once. The service runs
// over the real store, registry and indexer, without providers, mirror or hosting: what is timed
// is connecting and establishing. The machines' connect records stay from the first round, as
// they do between two launches of the program.
#include "KestrowCore/Git/GitCommands.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Indexing/ProjectResolver.h"
#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "tests/support/IdleMirror.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using namespace kestrow;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two benchmarks reach the same ten test machines through one wrapper script around ssh, so both
// pay for the same client configuration. The machines are built on first use and kept until the
// process exits, while a `World` holds the store and indexer for one run of the service benchmark.
// Each of its iterations makes a new service over that `World`, follows the status stream until
// all ten are connected, then disconnects them and waits for off before the next. The bare
// benchmark forks ten wrapper processes and reaps them.
constexpr int machineCount = 10;

// Ten machines reached through one ssh program, as "m0" to "m9".
struct Machines {
    testing::TempDir folder{"kmb"};
    std::vector<std::unique_ptr<testing::TestMachine>> machines;
    fs::path ssh;

    Machines() {
        std::string config;
        for (int index = 0; index < machineCount; ++index) {
            machines.push_back(std::make_unique<testing::TestMachine>());
            std::string block = wholeFile(machines.back()->folder() / "ssh_config").value_or("");
            const std::string alias = std::string("Host ") + testing::TestMachine::alias + "\n";
            // Every machine's block opens with the same alias line, which is cut off and replaced,
            // so the fourth block starts with "Host m3" and all ten fit in one file. A missing
            // file reads as an empty string and throws here too.
            if (!block.starts_with(alias)) throw std::runtime_error("the test machine's client configuration changed");
            config += "Host m" + std::to_string(index) + "\n" + block.substr(alias.size());
        }
        std::ofstream(folder / "ssh_config") << config;
        ssh = folder / "ssh";
        // The temporary stream closes at the end of the statement, which matters because Linux
        // refuses to execute a file still open for writing. `exec` replaces the shell, so the
        // process started by a caller becomes ssh itself, and "$@" passes its arguments on
        // unchanged.
        std::ofstream(ssh) << "#!/bin/sh\nexec /usr/bin/ssh -F '" << (folder / "ssh_config").string() << "' \"$@\"\n";
        fs::permissions(ssh, fs::perms(0755));
        // ssh does not create the folder of a control socket, so it must exist before the first
        // connection.
        fs::create_directories(controlDirectory());
    }

    fs::path controlDirectory() const { return folder / "control"; }
    static std::string destination(int index) { return "m" + std::to_string(index); }
    // Joins the machine id and the account's numeric user id: id "abc" and uid 1001 give
    // "linux:abc:uid:1001". The account must exist, since `getpwnam` returns null for an unknown
    // name.
    std::string identity(int index) const {
        return "linux:" + machines[static_cast<std::size_t>(index)]->machineID() + ":uid:" +
               std::to_string(::getpwnam(testing::TestMachine::user)->pw_uid);
    }
};

Machines& machines() {
    static Machines made;
    return made;
}

// The world a service runs in: a store on disk with the ten machines, an indexer without providers.
struct World {
    // Members are initialised in this order and destroyed in reverse: the database is opened
    // inside the folder, and the indexer takes the store, registry and resolvers declared above
    // it.
    testing::TempDir folder{"kmw"};
    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<SQLiteSessionStore> store =
        std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), wall);
    std::shared_ptr<const FileSystemReading> files = std::make_shared<SystemFileSystem>();
    std::shared_ptr<SystemFileWatcher> watcher = std::make_shared<SystemFileWatcher>(50ms);
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{}, ProviderRegistry::MachinePorts{files, watcher, nullptr});
    std::shared_ptr<MachineProjectResolvers> resolvers = std::make_shared<MachineProjectResolvers>();
    std::shared_ptr<Indexer> indexer = Indexer::make(
        store, registry,
        std::make_shared<ProjectResolver>(std::make_shared<SystemCommandRunner>(500ms), files, GitCommands(std::nullopt, {}, {})),
        resolvers, std::make_shared<SystemContinuousClock>());

    // The record's id is derived from its identity, and its destination is a host name that only
    // the wrapper's configuration resolves: index 3 is stored as "box 3", reached as "m3".
    World() {
        for (int index = 0; index < machineCount; ++index) {
            const std::string identity = machines().identity(index);
            store->saveMachine(Machine{MachineID::fromIdentity(identity), identity, "box " + std::to_string(index),
                                       Machines::destination(index), "", true});
        }
    }
    // Runs before any member is destroyed, so the indexer stops while the store and registry it
    // uses still exist.
    ~World() { indexer->stopAndSettle(); }

    std::shared_ptr<RemoteMachines> service() {
        RemoteMachines::Parameters parameters;
        parameters.configuration = RemoteMachines::Configuration{MachineFiles(folder / "support"), machines().controlDirectory(),
                                                                 machines().ssh, folder / "ssh-config", false,
                                                                 std::string("0123456789ab")};
        parameters.store = store;
        parameters.registry = registry;
        parameters.indexer = indexer;
        parameters.resolvers = resolvers;
        parameters.mirrors = [](const MachineID&, const fs::path&) { return std::make_shared<testing::IdleMirror>(); };
        parameters.providers = [](const MachineProviderSetup&) -> std::shared_ptr<const SessionProvider> { return nullptr; };
        parameters.environment = [] { return Command::Environment{}; };
        parameters.local = std::make_shared<SystemCommandRunner>(500ms);
        parameters.clock = wall;
        parameters.sleep = [](Duration pause) { SystemContinuousClock().sleep(pause); };
        parameters.thisComputer = [] { return std::optional<std::string>("linux:0123"); };
        return RemoteMachines::make(std::move(parameters));
    }
};

bool allIn(const std::vector<MachineStatus>& statuses, MachineState::Kind kind) {
    // Without the size check an empty list would pass the loop and count as all machines being in
    // the state.
    if (statuses.size() != static_cast<std::size_t>(machineCount)) return false;
    for (const MachineStatus& status : statuses) {
        if (status.state.kind != kind) return false;
    }
    return true;
}

void waitUntilAll(RemoteMachines& service, MachineState::Kind kind) {
    Stream<std::vector<MachineStatus>> statuses = service.statuses();
    while (true) {
        const std::optional<std::vector<MachineStatus>> list = statuses.next();
        if (!list) throw std::runtime_error("the statuses ended");
        for (const MachineStatus& status : *list) {
            // Either state ends the wait with an exception carrying the reasons, as a machine
            // stuck there would keep the loop from returning.
            if (status.state.kind == MachineState::Kind::needsYou || status.state.kind == MachineState::Kind::unreachable) {
                throw std::runtime_error(status.machine.name + " did not connect: " + status.state.reason +
                                         status.state.attention.reason);
            }
        }
        if (allIn(*list, kind)) return;
    }
}

void BM_StartTenMachines(benchmark::State& state) {
    machines();
    World world;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<RemoteMachines> service = world.service();
        state.ResumeTiming();
        service->start();
        waitUntilAll(*service, MachineState::Kind::connected);
        state.PauseTiming();
        const std::vector<MachineStatus> connected = service->statuses().next().value();
        for (const MachineStatus& status : connected) service->disconnect(status.id());
        // Waiting for off keeps the next iteration from starting while these connections are still
        // closing.
        waitUntilAll(*service, MachineState::Kind::off);
        // Released while the timer is paused, so that dropping the service is not counted.
        service.reset();
        state.ResumeTiming();
    }
}

void BM_BareTenMasters(benchmark::State& state) {
    const Machines& all = machines();
    for (auto _ : state) {
        std::vector<pid_t> started;
        for (int index = 0; index < machineCount; ++index) {
            const std::string socket = (all.controlDirectory() / ("bare-" + std::to_string(index))).string();
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl(all.ssh.c_str(), all.ssh.c_str(), "-o", "ControlMaster=yes", "-o", ("ControlPath=" + socket).c_str(),
                        "-o", "BatchMode=yes", Machines::destination(index).c_str(), "true", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // All ten are started before the first wait, so they overlap and the iteration lasts
            // about as long as the slowest one.
            started.push_back(child);
        }
        for (const pid_t child : started) {
            int status = 0;
            ::waitpid(child, &status, 0);
            // A child ended by a signal fails as well, as does the 127 from a failed exec.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a bare ssh failed");
        }
    }
}

}  // namespace

// Real time is used because the work happens in child processes, which this process's own CPU time
// would miss.
BENCHMARK(BM_BareTenMasters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
// Each repetition calls the function again with a new `World`, so its five iterations share one
// store and support folder, and the next repetition starts with empty ones.
BENCHMARK(BM_StartTenMachines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
