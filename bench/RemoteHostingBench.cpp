// Sessions held in the application's tmux on a machine, against the tests' machine (sshd on
// 127.0.0.1; needs root and the account scripts/setup makes):
// - a launch until the program's first output comes through its viewer, beside
//   `ssh -t <host> tmux -S <socket> new-session <program>` on a pseudo-terminal (a connection of
//   its own) and beside the same over the machine's master;
// - a connect that adopts 50 held sessions, until each viewer shows its program's output, beside
//   50 `ssh -t <host> tmux attach` started at once.
// The argument is the round trip in milliseconds: 50 runs behind a link that holds every frame
// 25 ms each way. The connect is the service's own sequence (connect script, tool probe, tmux
// preparation), then the hosting's adoption.
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Remote/ConnectScript.h"
#include "KestrowCore/Remote/MachineConnectReading.h"
#include "KestrowCore/Remote/MachineConnection.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/KestrowError.h"
#include "tests/support/Eventually.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/TestMachine.h"

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/HostingSetting.h"

namespace {

using namespace kestrow;
using namespace std::chrono_literals;
using kestrow::bench::Setting;
using Clock = std::chrono::steady_clock;
namespace scripts = RemoteHostingScripts;

constexpr std::string_view marker = "MOORWICK-FIRST-OUTPUT-5b1e";
constexpr int adoptedCount = 50;
constexpr auto longestWait = 60s;

// Room for 50 viewers and the scripts beside them over one master, and for 50 logins at once.
testing::TestMachine& machineAt(std::int64_t roundTripMs) {
    if (roundTripMs == 0) {
        static testing::TestMachine machine({.maxSessions = 64, .maxStartups = 100});
        return machine;
    }
    static testing::NetworkFault network(std::chrono::milliseconds(roundTripMs / 2));
    static testing::TestMachine machine({.maxSessions = 64, .maxStartups = 100, .network = network.network()});
    return machine;
}

std::string identity(const testing::TestMachine& machine) {
    return "linux:" + machine.machineID() + ":uid:" + std::to_string(::getpwnam(testing::TestMachine::user)->pw_uid);
}

// The program every session runs, in a folder the machine's account can read: it prints the
// marker and waits.
std::filesystem::path programOn(const testing::TestMachine& machine) {
    const std::filesystem::path folder = machine.folder() / "hosting";
    std::filesystem::create_directories(folder);
    ::chmod(machine.folder().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    const std::filesystem::path program = folder / "program.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' '" << marker << "'\nexec sleep 3600\n";
    ::chmod(program.c_str(), 0755);
    return program;
}

// Waits for the marker in a stream of output, which may cut it across chunks.
class FirstOutput {
public:
    // Whether the marker has come with these bytes.
    bool add(const Bytes& bytes) {
        tail_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const bool found = tail_.find(marker) != std::string::npos;
        if (tail_.size() > marker.size()) tail_.erase(0, tail_.size() - marker.size());
        if (found) {
            std::lock_guard lock(mutex_);
            seen_ = true;
            changed_.notify_all();
        }
        return found;
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, longestWait, [this] { return seen_; });
    }
    bool seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::string tail_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool seen_ = false;
};

// What the service hands the hosting at a connect.
using Connected = std::function<void(const RemoteHostLink&, const RemoteHostedListing&)>;

// Where a connect's time goes, in seconds: its connect script, then its tool probe and tmux
// preparation (which run side by side).
struct ConnectSteps {
    std::atomic<double> script{0}, probe{0};
};
ConnectSteps steps;

double since(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// A machine connection that establishes as the service does: the connect script (which lists the
// held sessions), the tool probe, the tmux preparation; its commit hands the link and the listing
// on, as the service's does.
std::shared_ptr<MachineConnection> connection(const testing::TestMachine& machine, const std::string& name,
                                              Connected connected) {
    MachineConnection::Hooks hooks;
    // The sshd's own configuration, whose MaxSessions sets the channel budget.
    hooks.establish = [reach = identity(machine), sshd = (machine.folder() / "sshd_config").string(), name,
                       connected](const SSHCommandRunner& runner) {
        SSHCommandRunner remote = runner;
        auto began = Clock::now();
        const ConnectScript connect =
            ConnectScript::make("0123456789ab", std::nullopt, false, ConnectScript::Reach::connect(reach), {}, sshd);
        const RemoteRunResult answer = remote.run(connect.script, 30s, 8 << 20);
        Bytes printed = bytesOf(connect.script.startMark + "\n");
        printed.insert(printed.end(), answer.output.begin(), answer.output.end());
        const RemoteConnectReport report = connect.report(printed);
        steps.script = steps.script + since(began);
        if (const auto budget = runner.channelBudget()) budget->setLimit(report.maxSessions);
        began = Clock::now();
        const RemoteMachines::ToolsAndHosting answered =
            RemoteMachines::probeAndPrepare(runner, report, {}, MachineConnectReading::tmuxSupport(report));
        steps.probe = steps.probe + since(began);
        if (const auto* reason = std::get_if<std::string>(&answered.tools)) {
            return MachineConnection::Outcome::unreachable(*reason);
        }
        if (const auto* reason = std::get_if<std::string>(&answered.hosting)) {
            return MachineConnection::Outcome::unreachable(*reason);
        }
        const auto& hosting = std::get<RemoteMachines::PreparedHosting>(answered.hosting);
        if (!hosting.server || !report.runtimeFolder || !report.home) {
            return MachineConnection::Outcome::unreachable("tmux there holds no sessions: " +
                                                           hosting.failure.value_or("no runtime folder"));
        }
        auto shared = std::make_shared<SSHCommandRunner>(runner);
        RemoteHostLink link{MachineID::fromRawValue(name).value(), shared->transport(), shared};
        link.home = *report.home;
        link.runtimeFolder = *report.runtimeFolder;
        link.environment = report.environment;
        link.loginShell = report.shell.value_or("");
        link.tools = RemoteHostLink::Tools{report.wrapperTools.env, report.wrapperTools.sed, report.wrapperTools.rm};
        link.tmux = hosting.server;
        const RemoteHostedListing listing = RemoteHostedListing::of(report);
        return MachineConnection::Outcome::connected(
            [connected, link, listing](const std::function<bool()>&) { connected(link, listing); });
    };
    return MachineConnection::make(MachineConnection::Parameters{
        Machine{MachineID::fromRawValue(name).value(), "", name, machine.destination()}, machine.controlDirectory(),
        machine.ssh(), [] { return Command::Environment{}; }, std::make_shared<SystemCommandRunner>(500ms), hooks,
        [](Duration pause) { SystemContinuousClock().sleep(pause); }, std::make_shared<SystemWallClock>()});
}

// A connection that is up, with the link its connect made.
struct Held {
    std::shared_ptr<MachineConnection> connection;
    RemoteHostLink link;
};

Held connected(const testing::TestMachine& machine, const std::string& name) {
    auto link = std::make_shared<std::optional<RemoteHostLink>>();
    auto mutex = std::make_shared<std::mutex>();
    auto made = connection(machine, name, [link, mutex](const RemoteHostLink& made, const RemoteHostedListing&) {
        std::lock_guard lock(*mutex);
        *link = made;
    });
    made->connect();
    if (!testing::eventually([&] {
            std::lock_guard lock(*mutex);
            return link->has_value();
        }, 60s)) {
        throw std::runtime_error("the machine did not connect: " + made->state().reason);
    }
    std::lock_guard lock(*mutex);
    return Held{made, **link};
}

// A listing that claims nothing, so that a manager's connect neither adopts nor sweeps.
const RemoteHostedListing nothingListed{false, "not listed", {}, false};

void run(const RemoteHostLink& link, const std::string& tmuxArguments) {
    link.runner->run(RemoteScript::make(scripts::tmux(*link.tmux, true) + " " + tmuxArguments + " 2>/dev/null; true",
                                        RemoteToken::make("KESTROW_")),
                     30s, 1 << 20);
}

// One idle session, so that no measurement pays for the start of the server.
void keepServer(const RemoteHostLink& link) {
    run(link, "new-session -d -s bench-keeper 'exec sleep 3600'");
}

LaunchSpec specOf(const std::filesystem::path& program) {
    return LaunchSpec{.executable = program, .workingDirectory = program.parent_path() / ""};
}

// Reads an execution's output until the marker comes.
class Reader {
public:
    explicit Reader(std::shared_ptr<ExecutionIO> io)
        : io_(std::move(io)), task_([this] {
              while (auto chunk = io_->output().next()) {
                  if (first_.add(*chunk)) return;
              }
          }) {}
    ~Reader() {
        task_.cancel();
        task_.wait();
    }
    FirstOutput& first() { return first_; }

private:
    std::shared_ptr<ExecutionIO> io_;
    FirstOutput first_;
    Task task_;
};

// A pseudo-terminal running ssh, its output watched for the marker.
struct BareClient {
    std::shared_ptr<PseudoTerminal> terminal;
    std::shared_ptr<FirstOutput> first = std::make_shared<FirstOutput>();

    BareClient(const std::string& ssh, std::vector<std::string> arguments) {
        terminal = PseudoTerminal::spawn(ssh, arguments, {"TERM=xterm-256color"}, "/", 80, 24, false, false);
        terminal->start(
            [first = first](Bytes bytes) {
                first->add(bytes);
                return false;
            },
            [] {}, [](PseudoTerminal::Ending) {});
    }
    ~BareClient() { terminal->close(); }
};

void BM_LaunchToFirstOutput(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const std::filesystem::path program = programOn(machine);
    Held held = connected(machine, "launch");
    keepServer(held.link);
    for (auto _ : state) {
        Setting setting;
        setting.manager().machineConnected(held.link, nothingListed);
        const ExecutionID id = ExecutionID::random();
        const auto begin = Clock::now();
        setting.manager().launch(specOf(program), ProviderID::claude, id, SessionKey::launch(id, held.link.machine));
        Reader reader(setting.manager().io(id));
        const bool seen = reader.first().wait();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        run(held.link, "kill-session -t '=" + TmuxServer::sessionName(id) + "'");
        if (!seen) {
            state.SkipWithError("the program's output never reached the viewer");
            break;
        }
    }
    held.connection->disconnect();
}

// `overMaster`: the same command over the machine's master, as the application's channels go.
void bareNewSession(benchmark::State& state, bool overMaster) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const std::filesystem::path program = programOn(machine);
    Held held = connected(machine, overMaster ? "bare-master" : "bare");
    keepServer(held.link);
    int index = 0;
    for (auto _ : state) {
        const std::string session = "bare-" + std::to_string(index++);
        const std::string command = RemoteQuoting::terminalCommandLine(
            {held.link.tmux->executable, "-S", held.link.tmux->socket, "new-session", "-s", session, program.string()});
        std::vector<std::string> arguments{"ssh"};
        if (overMaster) {
            for (std::string& argument : held.link.transport.channelArguments(command, true)) arguments.push_back(argument);
        } else {
            arguments.insert(arguments.end(), {"-t", "--", machine.destination(), command});
        }
        const auto begin = Clock::now();
        bool seen = false;
        {
            BareClient client(machine.ssh().string(), arguments);
            seen = client.first->wait();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        }
        run(held.link, "kill-session -t '=" + session + "'");
        if (!seen) {
            state.SkipWithError("the program's output never reached the bare client");
            break;
        }
    }
    held.connection->disconnect();
}

void BM_BareNewSession(benchmark::State& state) {
    bareNewSession(state, false);
}
void BM_BareNewSessionOverMaster(benchmark::State& state) {
    bareNewSession(state, true);
}

// 50 held sessions there, launched by a manager that is gone again (as on a restart): their
// executions and tmux session names. Made once per machine.
struct HeldSessions {
    std::vector<ExecutionID> executions;
    std::vector<std::string> names;
    std::optional<RemoteHostLink> link;
};

const HeldSessions& heldSessions(std::int64_t roundTripMs) {
    static std::map<std::int64_t, HeldSessions> made;
    if (auto found = made.find(roundTripMs); found != made.end()) return found->second;
    const testing::TestMachine& machine = machineAt(roundTripMs);
    const std::filesystem::path program = programOn(machine);
    // The name is the machine's in the adopting managers too: the sessions carry no machine,
    // the manager that adopts them gives them its own.
    Held held = connected(machine, "adopt");
    keepServer(held.link);
    HeldSessions sessions;
    sessions.link = held.link;
    {
        Setting launcher;
        launcher.manager().machineConnected(held.link, nothingListed);
        std::vector<std::unique_ptr<Reader>> readers;
        for (int index = 0; index < adoptedCount; ++index) {
            const ExecutionID id = ExecutionID::random();
            try {
                launcher.manager().launch(specOf(program), ProviderID::claude, id, SessionKey::launch(id, held.link.machine));
            } catch (const KestrowError& error) {
                throw std::runtime_error("held session " + std::to_string(index) + ": " + error.text());
            }
            sessions.executions.push_back(id);
            sessions.names.push_back(TmuxServer::sessionName(id));
            readers.push_back(std::make_unique<Reader>(launcher.manager().io(id)));
        }
        for (auto& reader : readers) {
            if (!reader->first().wait()) throw std::runtime_error("a held session never printed");
        }
    }
    held.connection->disconnect();
    return made.emplace(roundTripMs, std::move(sessions)).first->second;
}

void BM_AdoptAtConnect(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const HeldSessions& sessions = heldSessions(state.range(0));
    double connectedSeconds = 0;
    steps.script = steps.probe = 0;
    for (auto _ : state) {
        Setting setting;
        std::atomic<double> handedAt{0};
        const auto begin = Clock::now();
        auto machineConnection = connection(machine, "adopt", [&](const RemoteHostLink& link, const RemoteHostedListing& listing) {
            handedAt = std::chrono::duration<double>(Clock::now() - begin).count();
            setting.manager().machineConnected(link, listing);
        });
        machineConnection->connect();
        std::vector<std::unique_ptr<Reader>> readers(sessions.executions.size());
        const auto deadline = begin + longestWait;
        std::size_t opened = 0;
        while (opened < readers.size() && Clock::now() < deadline) {
            for (std::size_t index = 0; index < readers.size(); ++index) {
                if (readers[index]) continue;
                if (auto io = setting.manager().io(sessions.executions[index])) {
                    readers[index] = std::make_unique<Reader>(io);
                    ++opened;
                }
            }
            if (opened < readers.size()) std::this_thread::sleep_for(1ms);
        }
        bool seen = opened == readers.size();
        for (auto& reader : readers) seen = seen && reader->first().wait();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        connectedSeconds += handedAt;
        readers.clear();
        machineConnection->disconnect();
        if (!seen) {
            state.SkipWithError("not every adopted session's output reached its viewer");
            break;
        }
    }
    // From the start to the hand-over: the master's start, the three steps, the commit.
    state.counters["to_adoption_ms"] = benchmark::Counter(connectedSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["script_ms"] = benchmark::Counter(steps.script * 1000, benchmark::Counter::kAvgIterations);
    state.counters["probe_and_prepare_ms"] = benchmark::Counter(steps.probe * 1000, benchmark::Counter::kAvgIterations);
}

// `overMaster`: each over the machine's master (up before the clock starts), as the viewers go.
void bareAttachAtOnce(benchmark::State& state, bool overMaster) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const HeldSessions& sessions = heldSessions(state.range(0));
    std::optional<Held> held;
    if (overMaster) held = connected(machine, "bare-attach");
    for (auto _ : state) {
        std::vector<std::vector<std::string>> commands;
        for (const std::string& name : sessions.names) {
            const std::string command = RemoteQuoting::terminalCommandLine(
                {sessions.link->tmux->executable, "-S", sessions.link->tmux->socket, "attach", "-t", "=" + name});
            std::vector<std::string> arguments{"ssh"};
            if (held) {
                for (std::string& argument : held->link.transport.channelArguments(command, true)) {
                    arguments.push_back(argument);
                }
            } else {
                arguments.insert(arguments.end(), {"-t", "--", machine.destination(), command});
            }
            commands.push_back(arguments);
        }
        const auto begin = Clock::now();
        bool seen = true;
        {
            std::vector<std::unique_ptr<BareClient>> clients;
            for (const auto& arguments : commands) {
                clients.push_back(std::make_unique<BareClient>(machine.ssh().string(), arguments));
            }
            for (auto& client : clients) seen = client->first->wait() && seen;
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        }
        if (!seen) {
            state.SkipWithError("not every bare client showed its session");
            break;
        }
    }
    if (held) held->connection->disconnect();
}

void BM_BareAttachAtOnce(benchmark::State& state) {
    bareAttachAtOnce(state, false);
}
void BM_BareAttachAtOnceOverMaster(benchmark::State& state) {
    bareAttachAtOnce(state, true);
}

}  // namespace

// The argument is the round trip in milliseconds.
BENCHMARK(BM_BareNewSession)->Arg(0)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
BENCHMARK(BM_BareNewSessionOverMaster)
    ->Arg(0)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3);
BENCHMARK(BM_LaunchToFirstOutput)->Arg(0)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
BENCHMARK(BM_BareAttachAtOnce)->Arg(0)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_BareAttachAtOnceOverMaster)
    ->Arg(0)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_AdoptAtConnect)->Arg(0)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
