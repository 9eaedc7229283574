// Connecting to a machine (master up, connect script and tool probe read) beside a bare
// `ssh -o ControlMaster=yes <host> true`, and one script over the master beside
// `ssh -S <socket> <host> true`, against the test machine (sshd on 127.0.0.1; needs root and
// the account scripts/setup makes). The connect and its bare ssh also run against a copy of the
// machine behind a link that holds every frame 25 ms each way: a 50 ms round trip.
#include "KestrowCore/Remote/ConnectScript.h"
#include "KestrowCore/Remote/MachineConnection.h"
#include "KestrowCore/Remote/RemoteProjectResolver.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/Remote/ToolProbe.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "tests/support/Eventually.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/TestMachine.h"

#include <benchmark/benchmark.h>

#include <pwd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

using namespace kestrow;
using namespace std::chrono_literals;

// Set up on the first call and shared by the benchmarks that follow, so its start-up cost is not
// repeated.
testing::TestMachine& theMachine() {
    static testing::TestMachine machine;
    return machine;
}

// The machine at a round trip of that many milliseconds: 0 is theMachine() on 127.0.0.1.
testing::TestMachine& machineAt(std::int64_t roundTripMs) {
    // The statics below are built once, with the delay of the first nonzero round trip asked for,
    // so a run can use just one such value; 50 gives 25 ms each way. The network is declared
    // before the machine that uses it and is therefore destroyed after it.
    if (roundTripMs == 0) return theMachine();
    static testing::NetworkFault network(std::chrono::milliseconds(roundTripMs / 2));
    static testing::TestMachine machine({.network = network.network()});
    return machine;
}

// Without a machine argument the command is for the one on 127.0.0.1. A bare ssh gets 30 seconds
// and 1 MiB of output.
Command sshCommand(std::vector<std::string> arguments, const testing::TestMachine& machine = theMachine()) {
    Command command;
    command.executable = machine.ssh();
    command.arguments = std::move(arguments);
    command.timeout = 30s;
    command.outputLimit = 1 << 20;
    command.inheritsEnvironment = true;
    return command;
}

// The user ID comes from this computer's own account database, so the test account must exist
// before this is called. BM_Connect passes the result on to the connect script.
std::string identity(const testing::TestMachine& machine) {
    return "linux:" + machine.machineID() + ":uid:" + std::to_string(::getpwnam(testing::TestMachine::user)->pw_uid);
}

// Where a connect's time goes: the connect script's run and the tool probe's, in seconds.
std::atomic<double> scriptSeconds{0}, probeSeconds{0};

// What establishing a machine sends before it can tell what the machine offers.
MachineConnection::Outcome connectAndProbe(const SSHCommandRunner& runner, const std::string& identity) {
    SSHCommandRunner remote = runner;
    const auto started = std::chrono::steady_clock::now();
    const ConnectScript connect = ConnectScript::make("0123456789ab", std::nullopt, false,
                                                      ConnectScript::Reach::connect(identity), {}, "/etc/ssh/sshd_config");
    const RemoteRunResult answer = remote.run(connect.script, 30s, 8 << 20);
    // report() is given text that opens with the start mark's line, so that line is put in front
    // of the run's output before it is parsed.
    Bytes printed = bytesOf(connect.script.startMark + "\n");
    printed.insert(printed.end(), answer.output.begin(), answer.output.end());
    const RemoteConnectReport report = connect.report(printed);
    const auto answered = std::chrono::steady_clock::now();
    // The load and the store are two separate atomic steps, so the sum holds as long as one
    // connect runs at a time, as in BM_Connect. Parsing the report counts as script time, and
    // building the probe below counts as probe time.
    scriptSeconds = scriptSeconds + std::chrono::duration<double>(answered - started).count();
    // The probe is built from the tool paths, stat and runtime folder in the report, so the two
    // scripts cannot be sent together: a connect pays for both runs, one after the other.
    const ToolProbe probe = ToolProbe::make(report.toolPaths, report.stat, std::nullopt, report.runtimeFolder, 15);
    const RemoteRunResult probed = remote.run(probe.script, 30s, 1 << 20);
    probeSeconds = probeSeconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    // An unusable answer must not count as a connect: this outcome keeps the attempt from passing
    // as connected in BM_Connect's wait.
    if (!probe.answers(probed.output, probed.exitStatus)) return MachineConnection::Outcome::unreachable("no probe answer");
    return MachineConnection::Outcome::connected([](const std::function<bool()>&) {});
}

void BM_BareMaster(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    SystemCommandRunner local(500ms);
    for (auto _ : state) {
        // The same socket path can serve each iteration because no ControlPersist is asked for:
        // the master ends with its command, and the next iteration connects from nothing.
        const std::string socket = (machine.controlDirectory() / "bare").string();
        const CommandResult result = local.run(
            sshCommand({"-o", "ControlMaster=yes", "-o", "ControlPath=" + socket, machine.destination(), "true"}, machine));
        if (result.exitStatus != 0) throw std::runtime_error("bare ssh failed");
    }
}

void BM_Connect(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    // The totals are globals and this function runs again for each repetition and round trip, so
    // without the reset earlier runs would be added to this one's averages.
    scriptSeconds = 0;
    probeSeconds = 0;
    for (auto _ : state) {
        MachineConnection::Hooks hooks;
        // The identity is computed here and captured by value, so the hook carries its own copy.
        hooks.establish = [reach = identity(machine)](const SSHCommandRunner& runner) { return connectAndProbe(runner, reach); };
        auto connection = MachineConnection::make(MachineConnection::Parameters{
            Machine{MachineID::fromRawValue("bench").value(), "", "bench", machine.destination()},
            machine.controlDirectory(), machine.ssh(), [] { return Command::Environment{}; }, local, hooks,
            [](Duration pause) { SystemContinuousClock().sleep(pause); }, std::make_shared<SystemWallClock>()});
        connection->connect();
        // The return of connect() is not taken as success. The wait for the connected state is
        // part of the measured time, and a machine still not connected after 60 seconds ends the
        // benchmark with its state and reasons.
        if (!testing::eventually([&] { return connection->state().kind == MachineState::Kind::connected; }, 60s)) {
            throw std::runtime_error("the machine did not connect: " + std::to_string(int(connection->state().kind)) + " " +
                                     connection->state().reason + connection->state().attention.reason);
        }
        // Taking the connection down is kept out of the time, but it has to happen in each
        // iteration so that the next one makes a new connection.
        state.PauseTiming();
        connection->disconnect();
        state.ResumeTiming();
    }
    // kAvgIterations divides the total by the iteration count: 1.5 seconds of script time over 5
    // iterations shows as 300 ms.
    state.counters["script_ms"] = benchmark::Counter(scriptSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["probe_ms"] = benchmark::Counter(probeSeconds * 1000, benchmark::Counter::kAvgIterations);
}

// The establish hook reports connected without sending anything, and connecting happens before the
// loop, so the time covers only making and running the script over a master that is already up.
void BM_ScriptOverMaster(benchmark::State& state) {
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    MachineConnection::Hooks hooks;
    hooks.establish = [](const SSHCommandRunner&) { return MachineConnection::Outcome::connected([](const std::function<bool()>&) {}); };
    auto connection = MachineConnection::make(MachineConnection::Parameters{
        Machine{MachineID::fromRawValue("script").value(), "", "script", theMachine().destination()},
        theMachine().controlDirectory(), theMachine().ssh(), [] { return Command::Environment{}; }, local, hooks,
        [](Duration pause) { SystemContinuousClock().sleep(pause); }, std::make_shared<SystemWallClock>()});
    connection->connect();
    if (!testing::eventually([&] { return connection->state().kind == MachineState::Kind::connected; }, 60s)) {
        throw std::runtime_error("the machine did not connect");
    }
    SSHCommandRunner runner = connection->runner();
    for (auto _ : state) runner.run(RemoteScript::make("true", RemoteToken::make("KESTROW_")), 20s, 100);
    connection->disconnect();
}

void BM_BareScriptOverMaster(benchmark::State& state) {
    SystemCommandRunner local(500ms);
    const std::string socket = (theMachine().controlDirectory() / "bare-master").string();
    // With -f and -N ssh goes to the background once it has authenticated and runs no remote
    // command, so this call returns with the master ready. ControlPersist=yes keeps that master up
    // between the clients in the loop.
    local.run(sshCommand({"-o", "ControlMaster=yes", "-o", "ControlPersist=yes", "-o", "ControlPath=" + socket, "-f", "-N",
                          theMachine().destination()}));
    for (auto _ : state) local.run(sshCommand({"-S", socket, theMachine().destination(), "true"}));
    // The persistent master has no time limit of its own, so it is told to exit here; otherwise it
    // would outlive the benchmark.
    local.run(sshCommand({"-S", socket, "-O", "exit", theMachine().destination()}));
}

// 500 folders of one repository on the machine, owned by its account (git refuses a repository
// of another owner).
std::map<std::string, std::filesystem::path> projectFolders() {
    const std::filesystem::path repo = theMachine().folder() / "projects";
    std::map<std::string, std::filesystem::path> folders;
    // Two benchmarks, each with several repetitions, call this on the same machine, so the
    // repository is initialised only when its folder is not there yet.
    if (!std::filesystem::exists(repo)) {
        std::filesystem::create_directories(repo);
        std::system(("git init -q '" + repo.string() + "'").c_str());
    }
    for (int index = 0; index < 500; ++index) {
        const std::filesystem::path folder = repo / ("f" + std::to_string(index));
        std::filesystem::create_directories(folder);
        folders[folder.string()] = folder;
    }
    // This comes after the loop because a recursive chown reaches only what exists when it runs.
    std::system(("chown -R " + std::string(testing::TestMachine::user) + " '" + repo.string() + "'").c_str());
    return folders;
}

// Returns only once the machine is connected and throws after 60 seconds without that, so callers
// can take the runner at once. They call disconnect() themselves when done.
std::shared_ptr<MachineConnection> connectedMachine(const char* id) {
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    MachineConnection::Hooks hooks;
    hooks.establish = [](const SSHCommandRunner&) { return MachineConnection::Outcome::connected([](const std::function<bool()>&) {}); };
    auto connection = MachineConnection::make(MachineConnection::Parameters{
        Machine{MachineID::fromRawValue(id).value(), "", id, theMachine().destination()}, theMachine().controlDirectory(),
        theMachine().ssh(), [] { return Command::Environment{}; }, local, hooks,
        [](Duration pause) { SystemContinuousClock().sleep(pause); }, std::make_shared<SystemWallClock>()});
    connection->connect();
    if (!testing::eventually([&] { return connection->state().kind == MachineState::Kind::connected; }, 60s)) {
        throw std::runtime_error("the machine did not connect");
    }
    return connection;
}

void BM_ResolveBatch(benchmark::State& state) {
    const auto folders = projectFolders();
    auto connection = connectedMachine("resolve");
    SSHCommandRunner runner = connection->runner();
    for (auto _ : state) {
        // All 500 folders go into one call. The count is compared so that a partial answer, which
        // would look faster, stops the benchmark instead of being timed.
        const auto answers = RemoteProjectResolver::ask(folders, runner, "/usr/bin/git");
        if (!answers || answers->size() != folders.size()) throw std::runtime_error("the batch was not answered");
    }
    connection->disconnect();
}

void BM_BareRevParseLoop(benchmark::State& state) {
    const auto folders = projectFolders();
    auto connection = connectedMachine("loop");
    SSHCommandRunner runner = connection->runner();
    std::string list;
    for (const auto& [key, folder] : folders) list += key + "\n";
    const RemoteScript::HereDocument document = RemoteScript::hereDocument(list);
    // The redirection belongs to the whole loop, so read takes its paths from the here-document,
    // whose lines must start right after the line that names it. An empty IFS and -r keep each
    // path exactly as written. Git starts once per folder, 500 times in one run over the
    // connection.
    const RemoteScript loop = RemoteScript::make(
        "while IFS= read -r d; do git -C \"$d\" rev-parse --show-toplevel; done " + document.redirection + "\n" + document.lines,
        RemoteToken::make("KESTROW_"));
    for (auto _ : state) runner.run(loop, 120s, 16 << 20);
    connection->disconnect();
}

}  // namespace

// Real time is what counts in these benchmarks, because the work happens in ssh and on the
// machine, outside this process's own processor time. Three iterations in three repetitions make
// nine batches.
BENCHMARK(BM_ResolveBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_BareRevParseLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
// The argument is the round trip in milliseconds.
BENCHMARK(BM_BareMaster)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
// Takes the same arguments, iterations and repetitions as BM_BareMaster, so the results can be
// compared pair by pair at 0 and at 50 ms.
BENCHMARK(BM_Connect)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
// Each repetition starts and stops its own master outside the loop, so the 20 iterations time just
// the clients that use it.
BENCHMARK(BM_BareScriptOverMaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);
BENCHMARK(BM_ScriptOverMaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);
