// How the real program's main thread answers while 200 sessions that a former run left in its
// private tmux server idle, beside the same program with none (and with 50), in one run.
//
// The main thread is measured from outside, over the X protocol: a window that lists _NET_WM_PING
// in its WM_PROTOCOLS answers a ping (a client message sent to it) by sending it back to the root
// window, and Qt does so on its main thread, when its event loop gets to the message. A probe of
// its own X connection pings the program's top-level window every few milliseconds, one ping at a
// time, and notes each round trip: a main thread held for 50 ms shows as a round trip of about
// 50 ms. Before the program is measured the probe checks itself on a plain Qt window, which must
// answer every ping quickly, and on one whose main thread sleeps 50 ms once, which it must see.
// Over each round trip the probe also reads what the scheduler says of the main thread
// (/proc/PID/task/PID/schedstat): a long trip the thread spent running is the program's own work,
// one it spent waiting for a processor is the machine's load, and one with neither is a wait of
// the thread itself (a lock, a read, a sleep) or a hold-up outside it, which the same figures of
// Qt's reader of the program's X connection and of the X server's main thread tell apart.
//
// Each home is prepared as a person's would be after a run: a first start and SIGTERM make the
// private server's folder and configuration; then 200 sessions of a small program that prints a
// line and waits are put into the private server of one home, 50 into a second's, and the third
// keeps none (the anchor). What the other 150 add to the threads and to the processor time is what
// a session costs.
// Every measured start notes, from its spawn, when the window was shown, when the sessions were
// adopted and when the list was drawn; then, once the start has settled, the window is pinged for
// 20 s of idle, and the program's threads are counted (/proc/PID/task); then, unpinged for 30 s,
// the processor time of all its threads says what the program wakes for by itself. The homes' starts
// alternate, so that a load on the machine weighs on both alike.
//
// Arguments: the programs to compare, alternated in every round (the one built beside it when none
// is given), "--rounds N" (2 when not given). KESTROW_HOSTED_BENCH_LOG
// names a file that gets every line the starts wrote. With "--plain-window" (and "--block-once")
// it is the probe's own Qt window, started by the bench itself.
#include "bench/ProcessorTime.h"
#include "bench/ProgramUnderXvfb.h"
#include "tests/support/HostedSessions.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
using namespace std::chrono_literals;

constexpr std::size_t hostedCount = 200;
// A home with a quarter as many: the threads and the processor time the other 150 add are what a
// session costs, apart from the pools that grow once for any number of sessions.
constexpr std::size_t fewerHostedCount = hostedCount / 4;
constexpr int standardRounds = 2;
constexpr auto idleSpan = 20s;
// Unpinged, the whole program's processor time over this span.
constexpr auto quietSpan = 30s;
// After the last launch line, before the idle is measured: the start's own work has ended.
constexpr auto settling = 2s;
constexpr auto pingInterval = 4ms;
// The longest the event loop may be held while the sessions idle.
constexpr double responsiveGoal = 16.0;
constexpr double threadsPerSessionGoal = 2.0;
// The probe's own check: the plain window's main thread sleeps this long once.
constexpr auto deliberateBlock = 50ms;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Ping {
    Clock::time_point sent;
    double roundTrip = 0;
    bool answered = false;
    // Over the round trip, how long the program's main thread ran and how long it waited, ready,
    // for a processor; the same of the program's reader of its X connection, which hands the ping
    // to the main thread, and of the X server, which carries it both ways.
    ThreadSchedule mainThread;
    ThreadSchedule reader;
    ThreadSchedule server;
};

ThreadSchedule between(const ThreadSchedule& before, const ThreadSchedule& after) {
    return {after.ran - before.ran, after.waited - before.waited};
}

// The thread of `pid` that Qt reads its X connection on; none when it has no such thread.
std::optional<pid_t> xReaderOf(pid_t pid) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "QXcbEventQueue") return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return std::nullopt;
}

// An X connection of its own that finds a process's top-level window and pings it on a thread of
// its own, one ping at a time.
class PingProbe {
public:
    // `server`: the X server's process, whose main thread is followed over each round trip.
    PingProbe(const std::string& display, pid_t server) : server_(server) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("the probe cannot reach " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        pidProperty_ = atom("_NET_WM_PID");
        // Qt sends its answer to the root for the clients that select StructureNotify or
        // SubstructureRedirect there (the latter only the window manager may, and there is none).
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;
    ~PingProbe() {
        stop();
        xcb_disconnect(connection_);
    }

    // The viewable top-level window of `pid` that takes pings, the largest when there are several.
    std::optional<xcb_window_t> windowOf(pid_t pid) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> found;
        uint32_t foundArea = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
            const xcb_window_t window = children[index];
            if (cardinalOf(window, pidProperty_) != std::optional<uint32_t>(static_cast<uint32_t>(pid))) continue;
            if (!isViewable(window) || !takesPings(window)) continue;
            const uint32_t area = areaOf(window);
            if (!found || area > foundArea) {
                found = window;
                foundArea = area;
            }
        }
        free(tree);
        return found;
    }

    // `pid`: the process whose main thread is followed over each round trip.
    void start(xcb_window_t window, pid_t pid) {
        stop();
        pings_.clear();
        stopping_ = false;
        const std::optional<pid_t> reader = xReaderOf(pid);
        pinger_ = std::thread([this, window, pid, reader] { pingUntilStopped(window, pid, reader); });
    }

    std::vector<Ping> stop() {
        stopping_ = true;
        if (pinger_.joinable()) pinger_.join();
        return pings_;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        if (!reply) throw std::runtime_error(std::string("no atom ") + name);
        const xcb_atom_t made = reply->atom;
        free(reply);
        return made;
    }

    std::vector<uint32_t> propertyOf(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, 64), nullptr);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return values;
    }

    std::optional<uint32_t> cardinalOf(xcb_window_t window, xcb_atom_t property) {
        const std::vector<uint32_t> values = propertyOf(window, property, XCB_ATOM_CARDINAL);
        if (values.empty()) return std::nullopt;
        return values.front();
    }

    bool takesPings(xcb_window_t window) {
        const std::vector<uint32_t> protocols = propertyOf(window, protocols_, XCB_ATOM_ATOM);
        return std::ranges::find(protocols, ping_) != protocols.end();
    }

    bool isViewable(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        return viewable;
    }

    uint32_t areaOf(xcb_window_t window) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const uint32_t area = geometry ? uint32_t{geometry->width} * geometry->height : 0;
        free(geometry);
        return area;
    }

    void send(xcb_window_t window, uint32_t sequence) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols_;
        message.data.data32[0] = ping_;
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = window;
        // Comes back unchanged with the answer: which ping it answers.
        message.data.data32[3] = sequence;
        // No mask: the message goes to the client that made the window.
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

    bool isAnswer(const xcb_generic_event_t* event, uint32_t sequence) const {
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        return message->window == root_ && message->type == protocols_ && message->data.data32[0] == ping_ &&
               message->data.data32[3] == sequence;
    }

    // Waits for the answer to `sequence` until the probe is stopped.
    bool awaitAnswer(uint32_t sequence) {
        while (!stopping_) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool answer = isAnswer(event, sequence);
                free(event);
                if (answer) return true;
            }
            if (xcb_connection_has_error(connection_)) return false;
            pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&readable, 1, 5);
        }
        return false;
    }

    void pingUntilStopped(xcb_window_t window, pid_t pid, std::optional<pid_t> reader) {
        auto readerSchedule = [&] { return reader ? threadSchedule(pid, *reader) : ThreadSchedule{}; };
        for (uint32_t sequence = 1; !stopping_; ++sequence) {
            Ping ping;
            const ThreadSchedule before = threadSchedule(pid, pid);
            const ThreadSchedule readerBefore = readerSchedule();
            const ThreadSchedule serverBefore = threadSchedule(server_, server_);
            ping.sent = Clock::now();
            send(window, sequence);
            ping.answered = awaitAnswer(sequence);
            // A ping still on its way when the span ends was cut short, not left unanswered.
            if (!ping.answered && stopping_) break;
            ping.roundTrip = millisecondsBetween(ping.sent, Clock::now());
            ping.mainThread = between(before, threadSchedule(pid, pid));
            ping.reader = between(readerBefore, readerSchedule());
            ping.server = between(serverBefore, threadSchedule(server_, server_));
            pings_.push_back(ping);
            std::this_thread::sleep_for(pingInterval);
        }
    }

    pid_t server_ = 0;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = 0;
    xcb_atom_t ping_ = 0;
    xcb_atom_t pidProperty_ = 0;
    std::thread pinger_;
    std::atomic<bool> stopping_{false};
    // Written by the pinger alone, read once it has been joined.
    std::vector<Ping> pings_;
};

struct RoundTrips {
    std::size_t count = 0;
    std::size_t unanswered = 0;
    std::size_t overGoal = 0;
    double longest = 0;
    double p99 = 0;
    double median = 0;
    // When the longest was sent: where to look in the program's lines.
    Clock::time_point longestSent;
    // What the main thread, the program's X reader and the X server did over the longest.
    ThreadSchedule longestMainThread;
    ThreadSchedule longestReader;
    ThreadSchedule longestServer;
};

RoundTrips summarise(std::vector<Ping> pings) {
    RoundTrips figures;
    figures.count = pings.size();
    if (pings.empty()) return figures;
    const auto longest = std::ranges::max_element(pings, {}, &Ping::roundTrip);
    figures.longestSent = longest->sent;
    figures.longestMainThread = longest->mainThread;
    figures.longestReader = longest->reader;
    figures.longestServer = longest->server;
    std::vector<double> trips;
    for (const Ping& ping : pings) {
        trips.push_back(ping.roundTrip);
        figures.unanswered += ping.answered ? 0 : 1;
        figures.overGoal += ping.roundTrip > responsiveGoal ? 1 : 0;
    }
    std::sort(trips.begin(), trips.end());
    figures.longest = trips.back();
    figures.median = trips[trips.size() / 2];
    figures.p99 = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
    return figures;
}

std::vector<Ping> sentBetween(const std::vector<Ping>& pings, Clock::time_point from, Clock::time_point to) {
    std::vector<Ping> chosen;
    for (const Ping& ping : pings) {
        if (ping.sent >= from && ping.sent < to) chosen.push_back(ping);
    }
    return chosen;
}

std::string describe(const RoundTrips& figures) {
    char text[384];
    std::snprintf(text, sizeof text,
                  "%5zu pings, longest %6.2f ms (main thread ran %.2f, waited %.2f for a processor; X reader %.2f/%.2f; "
                  "X server %.2f/%.2f), p99 %5.2f ms, median %5.2f ms, %zu over %.0f ms%s",
                  figures.count, figures.longest, figures.longestMainThread.ran, figures.longestMainThread.waited,
                  figures.longestReader.ran, figures.longestReader.waited, figures.longestServer.ran,
                  figures.longestServer.waited, figures.p99, figures.median, figures.overGoal, responsiveGoal,
                  figures.unanswered ? ", some unanswered" : "");
    return text;
}

// The threads of `pid` by name (/proc/PID/task/TID/comm), a number that ends a name (one thread
// for each process it watches) left out.
std::map<std::string, int> threadsOf(pid_t pid) {
    std::map<std::string, int> names;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ignored)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        const std::size_t kept = name.find_last_not_of("0123456789");
        if (kept != std::string::npos && kept + 1 < name.size()) name = name.substr(0, kept + 1) + "N";
        ++names[name];
    }
    return names;
}

double mainThreadProcessorTime(pid_t pid) {
    return bench::processorMillisecondsIn(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(pid) / "stat");
}

double processProcessorTime(pid_t pid) {
    return bench::processProcessorMilliseconds(pid);
}

// Each thread's time on a processor so far, in nanoseconds (/proc/PID/task/TID/schedstat), by its id:
// finer than the clock ticks of the stat files, which count 10 ms at a time.
std::map<std::string, double> threadRunTimes(pid_t pid) {
    std::map<std::string, double> times;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ignored)) {
        double nanoseconds = 0;
        if (std::ifstream(task.path() / "schedstat") >> nanoseconds) times[task.path().filename().string()] = nanoseconds;
    }
    return times;
}

// The seconds on a processor that the threads alive at the end of a stretch spent in it (a thread
// that ended meanwhile is missed; the stat files' ticks count it).
double runSecondsSince(const std::map<std::string, double>& before, pid_t pid) {
    double spent = 0;
    for (const auto& [thread, nanoseconds] : threadRunTimes(pid)) {
        const auto earlier = before.find(thread);
        spent += nanoseconds - (earlier == before.end() ? 0 : earlier->second);
    }
    return spent / 1e9;
}

int total(const std::map<std::string, int>& threads) {
    int sum = 0;
    for (const auto& [name, count] : threads) sum += count;
    return sum;
}

// The probe's own window: a plain Qt window that, with `blockOnce`, holds its main thread once,
// a second after it is shown.
int runPlainWindow(int argc, char** argv, bool blockOnce) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Ping probe");
    window.resize(400, 300);
    window.show();
    if (blockOnce) QTimer::singleShot(1000, &window, [] { std::this_thread::sleep_for(deliberateBlock); });
    return application.exec();
}

using LineSeen = std::function<void(const std::string&, double)>;

void ignoreLine(const std::string&, double) {}

// The program's window that takes pings, once it is there; its lines meanwhile go to `seen`.
xcb_window_t awaitWindow(PingProbe& probe, RunningProgram& running, const LineSeen& seen) {
    const pid_t pid = running.pid();
    const Clock::time_point deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        if (const std::optional<xcb_window_t> window = probe.windowOf(pid)) return *window;
        if (!running.readLines(20, seen)) break;
    }
    throw std::runtime_error("no window of process " + std::to_string(pid) + " takes pings");
}

// Pings the plain window for `span` and answers its round trips.
RoundTrips pingPlainWindow(const std::string& self, const XvfbDisplay& display, const fs::path& home, PingProbe& probe,
                           bool blockOnce, std::chrono::milliseconds span) {
    std::vector<std::string> words{self, "--plain-window"};
    if (blockOnce) words.emplace_back("--block-once");
    RunningProgram window(words, programEnvironment(home, display), "probe");
    probe.start(awaitWindow(probe, window, ignoreLine), window.pid());
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end && window.readLines(50, ignoreLine)) {
    }
    return summarise(probe.stop());
}

// The probe is sound when a plain window answers every ping and well under the goal, and a main
// thread held once shows as a round trip of about the time it was held.
void checkProbe(const std::string& self, const XvfbDisplay& display, const fs::path& home, PingProbe& probe) {
    const RoundTrips plain = pingPlainWindow(self, display, home, probe, false, 3000ms);
    const RoundTrips blocked = pingPlainWindow(self, display, home, probe, true, 3000ms);
    std::printf("probe's check, a plain Qt window idle:            %s\n", describe(plain).c_str());
    std::printf("probe's check, its main thread held 50 ms once:    %s\n", describe(blocked).c_str());
    const double held = std::chrono::duration<double, std::milli>(deliberateBlock).count();
    if (plain.count < 100 || plain.unanswered > 0 || plain.longest >= held * 0.8) {
        throw std::runtime_error("the probe's check failed: the plain window did not answer every ping quickly");
    }
    if (blocked.longest < held * 0.8) throw std::runtime_error("the probe's check failed: it did not see the held main thread");
}

struct Home {
    std::string label;
    fs::path path;
    std::size_t hosted = 0;
};

struct StartFigures {
    std::map<std::string, double> moments;
    std::size_t adopted = 0;
    RoundTrips starting;
    double startingLongestAt = 0;
    std::vector<Ping> idle;
    // When the longest ping of the idle span was sent, from the spawn.
    double idleLongestAt = 0;
    std::map<std::string, int> threads;
    // The main thread's processor time while idle, in milliseconds per second.
    double mainThreadLoad = 0;
    // Every thread's processor time while idle and nobody pings the window, in seconds a minute:
    // from the stat file's ticks, and from the threads' run times.
    double quietLoad = 0;
    double quietRunLoad = 0;
};

const std::vector<std::pair<std::string, std::string>> milestones{
    {"window shown", "launch: window shown"},
    {"adopted", "tmux: adopted "},
    {"list drawn", "launch: list drawn"},
    {"index settled", "launch: index settled"},
};

std::size_t adoptedIn(const std::string& line) {
    const std::size_t at = line.find("tmux: adopted ");
    return static_cast<std::size_t>(std::strtoul(line.c_str() + at + std::strlen("tmux: adopted "), nullptr, 10));
}

// The first start in a home makes the private server's folder, its configuration and the database.
void prepare(const std::string& program, const Home& home, const XvfbDisplay& display, std::ofstream* log) {
    RunningProgram running({program}, programEnvironment(home.path, display), home.label + "-first", log);
    bool shown = false;
    const Clock::time_point deadline = Clock::now() + 120s;
    while (!shown && Clock::now() < deadline &&
           running.readLines(1000, [&](const std::string& line, double) {
               shown = shown || line.find("launch: sessions view shown") != std::string::npos;
           })) {
    }
    const int code = running.terminate();
    if (!shown || code != 0) throw std::runtime_error("the first start in " + home.label + " failed (exit " + std::to_string(code) + ")");
}

std::vector<std::string> privateServer(const Home& home) {
    return {"/usr/bin/tmux", "-S", (supportFolder(home.path) / "tmux.sock").string(), "-f",
            (supportFolder(home.path) / "tmux.conf").string()};
}

// Fewer than the tests' calls carry: the bench's home has a longer path, and tmux refuses a
// command over its message size.
constexpr std::size_t sessionsPerCall = 20;

void putHostedSessions(const Home& home, const XvfbDisplay& display) {
    const fs::path folder = home.path / "work" / "project-0";
    for (const std::vector<std::string>& call : testing::hostedSessionCommands(
             testing::randomExecutions(home.hosted), folder, "echo a fake agent waits; exec sleep 100000", sessionsPerCall)) {
        std::vector<std::string> words = privateServer(home);
        words.insert(words.end(), call.begin(), call.end());
        const fs::path answer = home.path / "tmux-answer.txt";
        const int output = open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int code = waitFor(spawn(words, programEnvironment(home.path, display), output));
        close(output);
        if (code != 0) {
            std::string said;
            std::getline(std::ifstream(answer), said);
            throw std::runtime_error("tmux took no sessions: " + said);
        }
    }
}

// Ends the homes' private servers and the sessions in them, however the bench ends.
struct ServersEnded {
    const std::vector<Home>& homes;
    const XvfbDisplay& display;
    ~ServersEnded() {
        for (const Home& home : homes) {
            std::vector<std::string> words = privateServer(home);
            words.emplace_back("kill-server");
            if (fs::exists(supportFolder(home.path) / "tmux.sock")) runQuietly(words, programEnvironment(home.path, display));
        }
    }
};

StartFigures measureStart(const std::string& program, const Home& home, const XvfbDisplay& display, PingProbe& probe,
                          std::ofstream* log) {
    StartFigures figures;
    std::map<std::string, Clock::time_point> arrivals;
    RunningProgram running({program}, programEnvironment(home.path, display), home.label, log);
    const auto note = [&](const std::string& line, double at) {
        for (const auto& [name, text] : milestones) {
            if (figures.moments.contains(name) || line.find(text) == std::string::npos) continue;
            figures.moments[name] = at;
            arrivals[name] = Clock::now();
            if (name == "adopted") figures.adopted = adoptedIn(line);
        }
    };
    // A home with no session may start no private server and so adopt nothing.
    const std::size_t needed = home.hosted > 0 ? milestones.size() : milestones.size() - 1;
    const auto allArrived = [&] {
        std::size_t arrived = figures.moments.size() - (home.hosted == 0 && figures.moments.contains("adopted") ? 1 : 0);
        return arrived >= needed;
    };
    const Clock::time_point deadline = Clock::now() + 120s;
    bool open = true;
    while (open && !figures.moments.contains("window shown") && Clock::now() < deadline) open = running.readLines(50, note);
    const xcb_window_t window = awaitWindow(probe, running, note);
    const Clock::time_point pingedFrom = Clock::now();
    probe.start(window, running.pid());
    while (open && !allArrived() && Clock::now() < deadline) open = running.readLines(50, note);
    if (!allArrived()) {
        probe.stop();
        throw std::runtime_error("a start in " + home.label + " did not reach every launch line");
    }
    const Clock::time_point idleFrom = Clock::now() + settling;
    const Clock::time_point idleTo = idleFrom + idleSpan;
    while (open && Clock::now() < idleFrom) open = running.readLines(50, note);
    const double processorTimeBefore = mainThreadProcessorTime(running.pid());
    while (open && Clock::now() < idleTo) open = running.readLines(50, note);
    figures.mainThreadLoad = (mainThreadProcessorTime(running.pid()) - processorTimeBefore) /
                             std::chrono::duration<double>(idleSpan).count();
    figures.threads = threadsOf(running.pid());
    const std::vector<Ping> pings = probe.stop();
    // The pings wake the main thread every few milliseconds: what the program itself wakes for
    // while nothing happens is measured after them, with the window left alone.
    const Clock::time_point quietFrom = Clock::now() + settling;
    while (open && Clock::now() < quietFrom) open = running.readLines(50, note);
    const double quietBefore = processProcessorTime(running.pid());
    const std::map<std::string, double> runTimesBefore = threadRunTimes(running.pid());
    const Clock::time_point quietTo = Clock::now() + quietSpan;
    while (open && Clock::now() < quietTo) open = running.readLines(50, note);
    const double perMinute = 60.0 / std::chrono::duration<double>(quietSpan).count();
    figures.quietRunLoad = runSecondsSince(runTimesBefore, running.pid()) * perMinute;
    figures.quietLoad = (processProcessorTime(running.pid()) - quietBefore) / 1000.0 * perMinute;
    const int code = running.terminate();
    if (code != 0) throw std::runtime_error("a start in " + home.label + " did not end cleanly (exit " + std::to_string(code) + ")");
    if (figures.adopted != home.hosted) {
        throw std::runtime_error("a start in " + home.label + " adopted " + std::to_string(figures.adopted) + " of " +
                                 std::to_string(home.hosted));
    }
    figures.starting = summarise(sentBetween(pings, pingedFrom, arrivals.at("list drawn")));
    figures.startingLongestAt = millisecondsBetween(running.spawned(), figures.starting.longestSent);
    figures.idle = sentBetween(pings, idleFrom, idleTo);
    figures.idleLongestAt = millisecondsBetween(running.spawned(), summarise(figures.idle).longestSent);
    return figures;
}

void reportStart(const Home& home, int round, std::size_t program, const StartFigures& figures) {
    const auto at = [&](const std::string& name) { return figures.moments.contains(name) ? figures.moments.at(name) : -1.0; };
    std::printf("%-12s round %d, program %zu: window shown %6.0f ms, adopted %zu at %6.0f ms, list drawn %6.0f ms, index settled %6.0f ms; "
                "%d threads\n",
                home.label.c_str(), round + 1, program + 1, at("window shown"), figures.adopted, at("adopted"), at("list drawn"),
                at("index settled"), total(figures.threads));
    std::printf("%-12s   while starting (window to list drawn): %s; the longest sent at %.0f ms\n", "",
                describe(figures.starting).c_str(), figures.startingLongestAt);
    std::printf("%-12s   idle %2llds:                             %s; main thread busy %.1f ms/s; the longest sent at %.0f ms\n",
                "", static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(idleSpan).count()),
                describe(summarise(figures.idle)).c_str(), figures.mainThreadLoad, figures.idleLongestAt);
    std::printf("%-12s   idle unpinged %2llds: every thread busy %.3f s a minute (%.4f by the threads' run times)\n", "",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(quietSpan).count()),
                figures.quietLoad, figures.quietRunLoad);
}

// The threads of each home's last start, side by side.
void reportThreads(const std::vector<Home>& homes, const std::map<std::string, std::map<std::string, int>>& threads) {
    std::map<std::string, std::vector<int>> byName;
    for (std::size_t column = 0; column < homes.size(); ++column) {
        for (const auto& [name, count] : threads.at(homes[column].label)) {
            byName[name].resize(homes.size());
            byName[name][column] = count;
        }
    }
    std::printf("\nthreads by name (N: a number) %20s", "");
    for (const Home& home : homes) std::printf(" %13s", home.label.c_str());
    std::printf("\n");
    for (auto& [name, counts] : byName) {
        counts.resize(homes.size());
        std::printf("  %-48s", name.c_str());
        for (const int count : counts) std::printf(" %13d", count);
        std::printf("\n");
    }
}

struct SessionThreads {
    double perSession = 0;
    std::string kinds;
};

// The threads that come with each session: the kinds whose count grows with the sessions, not the
// pools that start a thread or two more under any load.
SessionThreads sessionThreads(const std::map<std::string, int>& fewer, const std::map<std::string, int>& more,
                              std::size_t added) {
    SessionThreads cost;
    for (const auto& [name, count] : more) {
        const int grown = count - (fewer.contains(name) ? fewer.at(name) : 0);
        if (grown * 2 < static_cast<int>(added)) continue;
        cost.perSession += static_cast<double>(grown) / static_cast<double>(added);
        cost.kinds += (cost.kinds.empty() ? "" : ", ") + name;
    }
    return cost;
}

std::string sessionsLabel(std::size_t count) {
    return count == 0 ? "no session" : std::to_string(count) + " sessions";
}

struct BenchOptions {
    std::vector<std::string> programs;
    int rounds = standardRounds;
};

// Arguments: programs (alternated in each round: the first first in odd rounds, last first in
// even ones) and "--rounds N".
BenchOptions readOptions(int argc, char** argv) {
    BenchOptions options;
    for (int index = 1; index < argc; ++index) {
        const std::string word = argv[index];
        if (word == "--rounds" && index + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++index]));
        } else {
            options.programs.push_back(word);
        }
    }
    if (options.programs.empty()) options.programs.emplace_back(KESTROW_MOORWICK_PROGRAM);
    return options;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What one program did over the rounds, by home.
struct ProgramFigures {
    std::map<std::string, std::vector<Ping>> idle;
    std::map<std::string, std::vector<double>> quiet;
    std::map<std::string, std::vector<double>> quietRun;
    std::map<std::string, std::map<std::string, int>> threads;
};

// Prints one program's summary and answers whether it met the goals.
bool reportProgram(const std::vector<Home>& homes, std::size_t index, const std::string& program,
                   const ProgramFigures& figures) {
    std::printf("\n== program %zu: %s\n", index + 1, program.c_str());
    reportThreads(homes, figures.threads);
    std::printf("\nidle, all rounds:\n");
    for (const Home& home : homes) {
        std::printf("  %-13s %s\n", home.label.c_str(), describe(summarise(figures.idle.at(home.label))).c_str());
    }
    std::printf("\nidle unpinged, every thread's processor time, seconds a minute (each round; median):\n");
    for (const Home& home : homes) {
        std::printf("  %-13s ticks   ", home.label.c_str());
        for (const double load : figures.quiet.at(home.label)) std::printf(" %.3f", load);
        std::printf("; median %.3f\n", median(figures.quiet.at(home.label)));
        std::printf("  %-13s run time", "");
        for (const double load : figures.quietRun.at(home.label)) std::printf(" %.4f", load);
        std::printf("; median %.4f\n", median(figures.quietRun.at(home.label)));
    }
    const auto medianRun = [&](std::size_t count) { return median(figures.quietRun.at(sessionsLabel(count))); };
    std::printf("  a session adds %.3f ms a minute (from %zu to %zu sessions); %zu sessions over none: %+.4f s a minute\n",
                (medianRun(hostedCount) - medianRun(fewerHostedCount)) * 1000.0 / (hostedCount - fewerHostedCount),
                fewerHostedCount, hostedCount, hostedCount, medianRun(hostedCount) - medianRun(0));
    const auto threadsIn = [&](std::size_t count) { return total(figures.threads.at(sessionsLabel(count))); };
    const SessionThreads cost = sessionThreads(figures.threads.at(sessionsLabel(fewerHostedCount)),
                                               figures.threads.at(sessionsLabel(hostedCount)), hostedCount - fewerHostedCount);
    const double allThreads = static_cast<double>(threadsIn(hostedCount) - threadsIn(fewerHostedCount)) /
                              static_cast<double>(hostedCount - fewerHostedCount);
    const double withPools = static_cast<double>(threadsIn(hostedCount) - threadsIn(0)) / hostedCount;
    const bool lean = cost.perSession <= threadsPerSessionGoal;
    const RoundTrips hosted = summarise(figures.idle.at(sessionsLabel(hostedCount)));
    const bool responsive = hosted.longest <= responsiveGoal;
    std::printf("event loop held at most %.2f ms while %zu sessions idle (goal %.0f ms; the main thread ran %.2f ms of it and "
                "waited %.2f for a processor; the X reader ran %.2f and waited %.2f; the X server ran %.2f and waited "
                "%.2f): %s\n",
                hosted.longest, hostedCount, responsiveGoal, hosted.longestMainThread.ran, hosted.longestMainThread.waited,
                hosted.longestReader.ran, hosted.longestReader.waited, hosted.longestServer.ran,
                hosted.longestServer.waited, responsive ? "met" : "NOT met");
    std::printf("threads per idle hosted session (%s): %.2f (goal at most %.0f): %s\n", cost.kinds.c_str(),
                cost.perSession, threadsPerSessionGoal, lean ? "met" : "NOT met");
    std::printf("  every thread, from %zu to %zu sessions: %.3f a session; from none to %zu: %.3f\n",
                fewerHostedCount, hostedCount, allThreads, hostedCount, withPools);
    return responsive && lean;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--plain-window") == 0) {
        return runPlainWindow(argc, argv, argc > 2 && std::strcmp(argv[2], "--block-once") == 0);
    }
    // Each line as it is written, also into a file: a run is followed while it lasts.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const BenchOptions options = readOptions(argc, argv);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path root = fs::temp_directory_path() / ("moorwick-hosted-idle-bench-" + std::to_string(getpid()));
    std::ofstream log;
    if (const char* logFile = std::getenv("KESTROW_HOSTED_BENCH_LOG")) log.open(logFile, std::ios::app);
    std::vector<Home> homes;
    for (const std::size_t count : {std::size_t{0}, fewerHostedCount, hostedCount}) {
        homes.push_back({sessionsLabel(count), root / std::to_string(count), count});
    }
    int exitCode = 2;
    try {
        XvfbDisplay display;
        PingProbe probe(display.name, display.pid);
        checkProbe(self, display, root / "probe", probe);
        {
            ServersEnded ended{homes, display};
            for (const Home& home : homes) {
                writeHome(home.path, 1, 1);
                prepare(options.programs.front(), home, display, &log);
                if (home.hosted > 0) putHostedSessions(home, display);
            }
            std::vector<ProgramFigures> figures(options.programs.size());
            std::printf("\n%zu program(s), %d round(s): milliseconds from the process's spawn; round trips of a ping to its window\n",
                        options.programs.size(), options.rounds);
            for (std::size_t index = 0; index < options.programs.size(); ++index) {
                std::printf("  program %zu: %s\n", index + 1, options.programs[index].c_str());
            }
            for (int round = 0; round < options.rounds; ++round) {
                for (const Home& home : homes) {
                    for (std::size_t step = 0; step < options.programs.size(); ++step) {
                        // The order flips every round, so neither program always follows the other.
                        const std::size_t index = round % 2 == 0 ? step : options.programs.size() - 1 - step;
                        const StartFigures start =
                            measureStart(options.programs[index], home, display, probe, &log);
                        reportStart(home, round, index, start);
                        ProgramFigures& into = figures[index];
                        into.idle[home.label].insert(into.idle[home.label].end(), start.idle.begin(), start.idle.end());
                        into.quiet[home.label].push_back(start.quietLoad);
                        into.quietRun[home.label].push_back(start.quietRunLoad);
                        into.threads[home.label] = start.threads;
                    }
                }
            }
            bool met = true;
            for (std::size_t index = 0; index < options.programs.size(); ++index) {
                met = reportProgram(homes, index, options.programs[index], figures[index]) && met;
            }
            exitCode = met ? 0 : 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hosted idle bench: %s\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return exitCode;
}
