// A console request's round trip over the real socket, "help" answered at once: beside an idle
// listener, and while three slow writers hold their connections open without finishing their
// frames (the goal: at most 5 ms more).

#include "KestrowBase/Stream.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowCore/Console/ConsoleToken.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/ConsoleRequest.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrow {
namespace {

// Callers get a usable descriptor or the process ends; closing it is left to them.
int connectTo(const std::filesystem::path& socket) {
    int fd = ConsoleSocketIO::connect(socket);
    if (fd < 0) std::abort();
    return fd;
}

// A listener with a task that answers each request at once, so a round trip measures the socket
// and the listener rather than any work on the reply.
struct Console {
    Console() {
        char pattern[] = "/tmp/kcb-XXXXXX";
        folder = ::mkdtemp(pattern);
        listener = std::make_unique<ConsoleListener>(
            ConsoleListener::Options{folder / "console.sock", std::chrono::seconds(20), std::chrono::seconds(120)}, inspector);
        // Authorized before the start, so the first request already finds its execution, token and
        // process known.
        listener->authorize(execution, token, ::getpid());
        listener->start();
        // Answers away from the benchmark's thread, which is itself blocked in read until the
        // reply comes. The loop ends when next() gives no request.
        answering = Task([stream = std::make_shared<Stream<ConsoleListener::Request>>(listener->takeRequests())] {
            while (auto request = stream->next()) request->respond("Write to Moorwick: list, a number, or new.");
        });
    }
    ~Console() {
        // The task is cancelled and waited for before the listener goes, so it is no longer taking
        // requests from it; the folder with the socket goes last.
        answering.cancel();
        answering.wait();
        listener.reset();
        std::filesystem::remove_all(folder);
    }

    // Connecting and encoding are inside the timed part here. The reply is thrown away, and the
    // read loop ends when the listener's side closes.
    void helpRoundTrip() const {
        int fd = connectTo(folder / "console.sock");
        Bytes frame = ConsoleRequest{execution, token, "help"}.encoded();
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char chunk[4096];
        while (::read(fd, chunk, sizeof chunk) > 0) {
        }
        ::close(fd);
    }

    std::filesystem::path folder;
    SystemProcessInspector inspector;
    ExecutionID execution = ExecutionID::random();
    std::string token = ConsoleToken::make();
    std::unique_ptr<ConsoleListener> listener;
    // An empty task to begin with, replaced in the constructor once the listener can hand over its
    // requests.
    Task answering{[] {}};
};

void HelpBesideAnIdleListener(benchmark::State& state) {
    Console console;
    for (auto _ : state) console.helpRoundTrip();
}
BENCHMARK(HelpBesideAnIdleListener)->Unit(benchmark::kMillisecond)->UseRealTime();

void HelpBesideThreeSlowWriters(benchmark::State& state) {
    Console console;
    std::vector<int> slow;
    // Each writer sends four bytes of a frame and stops. The wait below holds the timing back
    // until the listener counts all three as in flight.
    for (int index = 0; index < 3; ++index) {
        slow.push_back(connectTo(console.folder / "console.sock"));
        ::send(slow.back(), "{\"by", 4, MSG_NOSIGNAL);
    }
    while (console.listener->inFlight() < 3) std::this_thread::yield();
    for (auto _ : state) console.helpRoundTrip();
    // Held open until the last timed trip is over, then closed before the console is destroyed.
    for (int fd : slow) ::close(fd);
}
BENCHMARK(HelpBesideThreeSlowWriters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrow
