// A machine's files over its master against the test machine (sshd on 127.0.0.1; needs root and
// the account scripts/setup makes): listing a folder of 10,000 entries beside `ssh host ls -la`
// of it over the same master, and saving a 1 MB file over its old bytes beside `scp` of it over
// the same master. Each runs on 127.0.0.1 and behind a link that holds every frame 25 ms each
// way (a 50 ms round trip); the "runs" counter is the scripts the file system sent per operation,
// "run_ms" the time from handing each over to its answer read.
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowCore/Remote/RemoteProjectFileSystem.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/support/MachineFileSystem.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/TestMachine.h"

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

using namespace kestrow;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The machine at a round trip of that many milliseconds: 0 is on 127.0.0.1.
testing::TestMachine& machineAt(std::int64_t roundTripMs) {
    if (roundTripMs == 0) {
        static testing::TestMachine machine;
        return machine;
    }
    static testing::NetworkFault network(std::chrono::milliseconds(roundTripMs / 2));
    static testing::TestMachine machine({.network = network.network()});
    return machine;
}

// Counts the scripts run and channels opened through it and every runner leased from it.
class CountingRunner final : public RemoteRunning {
public:
    CountingRunner(std::shared_ptr<RemoteRunning> inner, std::shared_ptr<std::atomic<int>> runs,
                   std::shared_ptr<std::atomic<double>> seconds)
        : inner_(std::move(inner)), runs_(std::move(runs)), seconds_(std::move(seconds)) {}
    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                        std::shared_ptr<OutputPace> outputPace, std::shared_ptr<OutputPace> inputPace) override {
        ++*runs_;
        const auto started = std::chrono::steady_clock::now();
        RemoteRunResult result = inner_->run(script, timeout, outputLimit, std::move(outputPace), std::move(inputPace));
        *seconds_ = *seconds_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return result;
    }
    RemoteRunResult runStreaming(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                 std::shared_ptr<OutputPace> outputPace, const OutputSink& reader) override {
        ++*runs_;
        const auto started = std::chrono::steady_clock::now();
        RemoteRunResult result = inner_->runStreaming(script, timeout, outputLimit, std::move(outputPace), reader);
        *seconds_ = *seconds_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return result;
    }
    std::shared_ptr<RemoteChannel> open(const RemoteScript& script) override {
        ++*runs_;
        return inner_->open(script);
    }
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind kind) const override {
        return std::make_shared<CountingRunner>(inner_->leasing(kind), runs_, seconds_);
    }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return inner_->channelBudget(); }

private:
    std::shared_ptr<RemoteRunning> inner_;
    std::shared_ptr<std::atomic<int>> runs_;
    std::shared_ptr<std::atomic<double>> seconds_;
};

const passwd& account() { return *::getpwnam(testing::TestMachine::user); }

// A folder of the account's in the machine's run folder, made once per machine.
fs::path accountFolder(const testing::TestMachine& machine, const std::string& name) {
    const fs::path folder = machine.folder() / name;
    fs::create_directories(folder);
    if (::chown(folder.c_str(), account().pw_uid, account().pw_gid) != 0) throw std::runtime_error("chown failed");
    return folder;
}

// 10,000 small files, as an account's folder of logs or build products.
fs::path bigFolder(const testing::TestMachine& machine) {
    const fs::path folder = accountFolder(machine, "big");
    if (fs::exists(folder / "entry-09999.txt")) return folder;
    for (int index = 0; index < 10'000; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "entry-%05d.txt", index);
        const fs::path path = folder / name;
        std::ofstream(path) << index << "\n";
        if (::chown(path.c_str(), account().pw_uid, account().pw_gid) != 0) throw std::runtime_error("chown failed");
    }
    return folder;
}

struct Connected {
    testing::TestMachineLink link;
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    // The time spent in the runs, from the script handed over to its answer read.
    std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(0);
    std::shared_ptr<RemoteProjectFileSystem> files;

    explicit Connected(const testing::TestMachine& machine) : link(testing::connectedLink(machine)) {
        files = std::make_shared<RemoteProjectFileSystem>(
            MachineID::fromRawValue("bench").value(), nullptr, RemoteProjectFileSystem::Tuning{},
            [] { return std::optional(MachineState::connected()); }, std::make_shared<SystemContinuousClock>(),
            std::nullopt);
        files->connected(std::make_shared<CountingRunner>(link.runner, runs, seconds), link.report, {});
    }
};

// One master per machine for the whole run: the function of a benchmark runs once per
// repetition, and a second master on the same control path would not become one.
Connected& connectedTo(std::int64_t roundTripMs) {
    static std::map<std::int64_t, std::unique_ptr<Connected>> connections;
    auto& connection = connections[roundTripMs];
    if (!connection) connection = std::make_unique<Connected>(machineAt(roundTripMs));
    return *connection;
}

Command overMaster(const testing::TestMachine& machine, std::vector<std::string> arguments, bool scp = false) {
    const SSHTransport transport = machine.transport();
    Command command;
    command.executable = scp ? fs::path("/usr/bin/scp") : machine.ssh();
    command.arguments = {"-o", "ControlMaster=no", "-o", "ControlPath=" + transport.controlPath()};
    if (scp) {
        // The test machine offers no sftp subsystem: the classic protocol, scp -t there.
        command.arguments.insert(command.arguments.end(), {"-q", "-O", "-S", machine.ssh().string()});
    }
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.timeout = 60s;
    command.outputLimit = 64 << 20;
    command.inheritsEnvironment = true;
    return command;
}

void BM_ListBigFolder(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const std::string folder = bigFolder(machine).string();
    Connected& connected = connectedTo(state.range(0));
    int runs = 0;
    const double secondsBefore = *connected.seconds;
    for (auto _ : state) {
        const int before = *connected.runs;
        const FolderListing listing = connected.files->list(folder, false);
        runs += *connected.runs - before;
        if (listing.entries.size() != 10'000) throw std::runtime_error("the listing had " + std::to_string(listing.entries.size()));
    }
    state.counters["runs"] = benchmark::Counter(runs, benchmark::Counter::kAvgIterations);
    state.counters["run_ms"] = benchmark::Counter((*connected.seconds - secondsBefore) * 1000, benchmark::Counter::kAvgIterations);
}

void BM_BareLsLa(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const std::string folder = bigFolder(machine).string();
    connectedTo(state.range(0));  // the master
    SystemCommandRunner local(500ms);
    for (auto _ : state) {
        const CommandResult result = local.run(overMaster(machine, {machine.destination(), "ls -la '" + folder + "'"}));
        if (result.exitStatus != 0 || result.output.size() < 10'000 * 40) throw std::runtime_error("ls -la failed");
    }
}

// This computer's share of a listing: reading the machine's answer for the 10,000 entries into
// a sorted listing, the answer fetched once.
void BM_ReadBigListingAnswer(benchmark::State& state) {
    const std::string folder = bigFolder(machineAt(0)).string();
    Connected& connected = connectedTo(0);
    const std::optional<RemoteFileDialect> dialect = RemoteFileDialect::of(connected.link.report);
    if (!dialect) throw std::runtime_error("the machine's file tools were not recognised");
    const RemoteFileRequest<FolderListing> request = RemoteFileScripts::list(folder, false, *dialect);
    const RemoteRunResult answer = connected.link.runner->run(request.script, 60s, request.outputLimit);
    for (auto _ : state) {
        const FolderListing listing = request.answer(answer);
        if (listing.entries.size() != 10'000) throw std::runtime_error("the listing had " + std::to_string(listing.entries.size()));
    }
}

Bytes megabyte(unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(1 << 20);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    return data;
}

// Text: a source file's bytes, which go as they are.
Bytes textMegabyte(char letter) {
    std::string text;
    while (text.size() < (1u << 20)) text += std::string("    line of source text with its letter ") + letter + ";\n";
    text.resize(1 << 20);
    return bytesOf(text);
}

void BM_SaveMegabyte(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const bool binary = state.range(1) != 0;
    const std::string path = (accountFolder(machine, "saves") / (binary ? "one.bin" : "one.txt")).string();
    Connected& connected = connectedTo(state.range(0));
    const Bytes versions[2] = {binary ? megabyte(1) : textMegabyte('a'), binary ? megabyte(2) : textMegabyte('b')};
    std::error_code ignored;
    fs::remove(path, ignored);
    if (connected.files->save(versions[0], path, SaveExpectation::noFile(), false, false) != SaveOutcome::saved()) {
        throw std::runtime_error("the first save failed");
    }
    int index = 0, runs = 0;
    const double secondsBefore = *connected.seconds;
    for (auto _ : state) {
        const Bytes& old = versions[index % 2];
        const Bytes& next = versions[(index + 1) % 2];
        ++index;
        const int before = *connected.runs;
        const SaveOutcome outcome = connected.files->save(next, path, SaveExpectation::contents(old), false, false);
        runs += *connected.runs - before;
        if (outcome != SaveOutcome::saved()) throw std::runtime_error("a save did not land");
    }
    state.counters["runs"] = benchmark::Counter(runs, benchmark::Counter::kAvgIterations);
    state.counters["run_ms"] = benchmark::Counter((*connected.seconds - secondsBefore) * 1000, benchmark::Counter::kAvgIterations);
}

void BM_BareScp(benchmark::State& state) {
    const testing::TestMachine& machine = machineAt(state.range(0));
    const bool binary = state.range(1) != 0;
    const fs::path saves = accountFolder(machine, "saves");
    connectedTo(state.range(0));  // the master
    const fs::path local = fs::temp_directory_path() / ("kestrow-files-bench-" + std::to_string(::getpid()));
    const Bytes data = binary ? megabyte(3) : textMegabyte('c');
    std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    SystemCommandRunner runner(500ms);
    const std::string target = machine.destination() + ":" + (saves / (binary ? "scp.bin" : "scp.txt")).string();
    for (auto _ : state) {
        const CommandResult result = runner.run(overMaster(machine, {local.string(), target}, true));
        if (result.exitStatus != 0) throw std::runtime_error("scp failed: " + result.errorText());
    }
    fs::remove(local);
}

}  // namespace

// The argument is the round trip in milliseconds; for saves then 1 for random bytes, 0 for text.
BENCHMARK(BM_BareLsLa)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
BENCHMARK(BM_ListBigFolder)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
BENCHMARK(BM_ReadBigListingAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
BENCHMARK(BM_BareScp)->Args({0, 1})->Args({0, 0})->Args({50, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
BENCHMARK(BM_SaveMegabyte)->Args({0, 1})->Args({0, 0})->Args({50, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
