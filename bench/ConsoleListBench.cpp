// The phone console's "list" over the real socket, answered by the console model over the
// benchmark corpus (10,000 Claude Code sessions in a real SQLite file) with 20 sessions running:
// each request's time from its first byte sent to the reply's last byte read (the goal: within
// 50 ms, and within 1.5 times the store's own listing plus a "help" round trip, both timed here
// beside it), and the longest turn of the main thread's event loop meanwhile (the goal: 16 ms).

#include "KestrowBase/EventHub.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/ConsoleRequest.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Phone/PhoneConsoleProcess.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "bench/StoreCorpus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// The console agent, never run: its launch gives this process as the pane, so that the
// benchmark's requests pass the listener's peer rule.
class BenchConsoleProcess final : public PhoneConsoleProcess {
public:
    Started launch(const ConsoleLaunchOptions&) override {
        // Pairs with the lock in launched(), so a poll sees either no launch or a whole one.
        std::lock_guard lock(mutex);
        started = Started{ExecutionID::random(), "bench-token", ::getpid()};
        return *started;
    }
    void stop(const ExecutionID&) override {}
    void kill(const ExecutionID&) override {}
    void discard(const ExecutionID&) override {}
    std::optional<std::string> token(const ExecutionID&) override { return std::nullopt; }
    std::optional<std::string> screen(const ExecutionID&) override { return std::nullopt; }
    bool press(const std::vector<TerminalKey>&, const ExecutionID&) override { return true; }
    bool typeLiterally(const std::string&, const ExecutionID&) override { return true; }
    bool isLive(const ExecutionID&) override { return true; }
    std::optional<std::vector<HostedSurvey::Adoption>> adoptConsoles() override {
        return std::vector<HostedSurvey::Adoption>{};
    }
    Stream<ProcessEvent> events() override { return hub.subscribe(); }

    // Empty until launch() has been called. roundTrip() dereferences the result unchecked, which
    // holds because the ConsoleWorld constructor waits for the launch before its first request.
    std::optional<Started> launched() {
        std::lock_guard lock(mutex);
        return started;
    }

private:
    std::mutex mutex;
    std::optional<Started> started;
    EventHub<ProcessEvent> hub;
};

// Twenty of the corpus's newest sessions run, in tabs' order.
class TwentyRunning final : public PhoneConsoleSessions {
public:
    TwentyRunning() {
        // Counts down from 9999 and stops before 9979, so the serials are 9999 to 9980, twenty in
        // all.
        for (int serial = 9999; serial > 9979; --serial) {
            ConsoleRunningSession session{bench::corpusKey(serial)};
            session.displayName = "Session " + std::to_string(serial);
            session.activity = ReportedActivity{SessionState::waitingForInput};
            session.isRegistered = true;
            running.push_back(std::move(session));
        }
    }
    std::optional<LiveState> consoleState(const ExecutionID&) const override { return std::nullopt; }
    std::optional<std::string> hostingNotice() const override { return std::nullopt; }
    std::vector<ConsoleRunningSession> runningClaudeSessions() const override { return running; }
    // Only the summary's key is compared; its other fields play no part in the match.
    std::optional<ConsoleRunningSession> runningSession(const SessionSummary& summary) const override {
        return session(summary.key);
    }
    // A linear scan, short at twenty entries. A key outside the twenty gives nullopt, which is how
    // a session that is not running is told apart.
    std::optional<ConsoleRunningSession> session(const SessionKey& key) const override {
        for (const auto& session : running) {
            if (session.key == key) return session;
        }
        return std::nullopt;
    }

    std::vector<ConsoleRunningSession> running;
};

// The whole console in one process, with the phone, its listener and the corpus's store wired
// together through PhoneConsole::Ports. The constructor returns only once a "help" has been
// answered, so no benchmark pays for the start or meets a refusal.
struct ConsoleWorld {
    ConsoleWorld() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/kclb-XXXXXX";
        folder = ::mkdtemp(pattern);
        // The corpus keeps ownership of the store. The empty deleter lets it be passed as a
        // shared_ptr without being deleted when the last copy goes.
        store = std::shared_ptr<SessionStore>(bench::loadedCorpus().store.get(), [](SessionStore*) {});
        listener = std::make_shared<ConsoleListener>(
            ConsoleListener::Options{folder / "console.sock", std::chrono::seconds(20), std::chrono::seconds(120)}, inspector);
        PhoneConsole::Ports ports;
        ports.process = process;
        ports.sessions = std::make_shared<TwentyRunning>();
        ports.store = store;
        ports.listener = listener;
        ports.settings.isOn = [] { return true; };
        // Drops the callback, so no change of the setting is ever announced and the console stays
        // as isOn gives it.
        ports.settings.follow = [](std::function<void(bool)>) {};
        ports.settings.foldsEarlierSessions = [] { return true; };
        ports.helper = std::filesystem::path("/bin/true");
        ports.socket = folder / "console.sock";
        ports.folder = folder;
        ports.home = "/home/ana";
        ports.ticks = false;
        phone = std::make_unique<PhoneConsole>(std::move(ports));
        // The launch may come after start() returns, so the first loop below turns the event loop
        // until launched() holds a value. Only then can roundTrip() build a request, as it needs
        // that launch's execution and token.
        phone->start();
        while (!process->launched()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Authorized once a request is answered rather than refused.
        while (roundTrip("help").reply.find("list") == std::string::npos) {
        }
    }
    // The phone goes first, while the folder it was given still exists.
    ~ConsoleWorld() {
        phone.reset();
        std::filesystem::remove_all(folder);
    }

    // One request's outcome. The reply stays empty if the connection closes without sending
    // anything.
    struct Trip {
        std::string reply;
        double milliseconds = 0;
    };

    // The request sent from another thread while this one runs the event loop; the loop's
    // longest turn is kept.
    Trip roundTrip(const std::string& message) {
        const auto started = process->launched();
        // Encoded before the client thread starts, so the encoding is not part of the time.
        const Bytes frame = ConsoleRequest{started->execution, started->token, message}.encoded();
        Trip trip;
        // Set last by the client, after the reply and the time are stored, so the loop below
        // cannot end on a half-filled trip.
        std::atomic<bool> done = false;
        // The client needs its own thread: its read blocks, and on this thread that would stop the
        // event loop the phone runs on. The captures by reference hold because the thread is
        // joined before the function returns.
        std::thread client([&] {
            const int fd = ConsoleSocketIO::connect(folder / "console.sock");
            // Ends the process, since a plain return would leave done false and the loop below
            // turning for ever.
            if (fd < 0) std::abort();
            // Started after the connection is made, so connecting is not counted.
            QElapsedTimer timer;
            timer.start();
            ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            char chunk[65536];
            // The reply is read until the other side closes or a read fails, not up to a length.
            // The time therefore runs to the close of the connection.
            for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) trip.reply.append(chunk, static_cast<std::size_t>(got));
            trip.milliseconds = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            ::close(fd);
            done = true;
        });
        while (!done) {
            QElapsedTimer turn;
            turn.start();
            // The 1 ms limit is looked at between events and cannot cut one short. A handler that
            // takes 20 ms makes this turn last about 20 ms, and that is what longestTurn is there
            // to catch.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            longestTurn = std::max(longestTurn, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        }
        client.join();
        return trip;
    }

    std::filesystem::path folder;
    std::shared_ptr<SessionStore> store;
    // Declared before the listener that is built with it, so it is constructed earlier and
    // destroyed later.
    SystemProcessInspector inspector;
    std::shared_ptr<BenchConsoleProcess> process = std::make_shared<BenchConsoleProcess>();
    std::shared_ptr<ConsoleListener> listener;
    std::unique_ptr<PhoneConsole> phone;
    // In milliseconds, the maximum over every trip since it was last zeroed. consoleRoundTrip()
    // zeroes it, which also discards the turns of the start.
    double longestTurn = 0;
};

// Built on first use, which falls inside main's benchmark run and so after the QCoreApplication
// exists. The benchmarks share it, so the start is paid once.
ConsoleWorld& world() {
    static ConsoleWorld instance;
    return instance;
}

// Takes a copy because it sorts. Times of 3, 1 and 2 give 2; times of 4, 1, 3 and 2 give (2 + 3) /
// 2 = 2.5; no times give 0.
double median(std::vector<double> times) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

void consoleRoundTrip(benchmark::State& state, const std::string& message) {
    // Fetched before the timed loop, as the first call builds the whole console.
    ConsoleWorld& console = world();
    console.longestTurn = 0;
    std::size_t bytes = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const ConsoleWorld::Trip trip = console.roundTrip(message);
        // Overwritten each time, so the counter shows the last reply's size.
        bytes = trip.reply.size();
        times.push_back(trip.milliseconds);
        // The library takes seconds: a trip of 25 ms is handed over as 0.025.
        state.SetIterationTime(trip.milliseconds / 1e3);
    }
    state.counters["replyBytes"] = static_cast<double>(bytes);
    state.counters["medianMs"] = median(std::move(times));
    state.counters["longestTurnMs"] = console.longestTurn;
}

void consoleList(benchmark::State& state) { consoleRoundTrip(state, "list"); }
void consoleHelp(benchmark::State& state) { consoleRoundTrip(state, "help"); }

// The store's own listing of what "list" reads: the newest Claude Code sessions.
void storeListing(benchmark::State& state) {
    const std::shared_ptr<SessionStore> store = world().store;
    SessionFilter filter;
    filter.providers = {ProviderID::claude};
    filter.limit = PhoneConsole::storeLimit;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(store->sessions(filter));
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(times.back() / 1e3);
    }
    state.counters["medianMs"] = median(std::move(times));
}

// Manual time makes the library report the client's own measurement and not the thread's start and
// join around it. With 30 iterations the median is the mean of the 15th and 16th sorted times.
BENCHMARK(consoleList)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(storeListing)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(consoleHelp)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrow

int main(int argc, char** argv) {
    // Must exist before the benchmarks run, because they turn its event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
