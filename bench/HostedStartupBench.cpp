// The real program's start with the sessions that a former run left in its private tmux server,
// beside the same start with none and beside the attaches those sessions take, in one run.
//
// Each home is prepared as a person's would be after a run: a first start and SIGTERM make the
// private server's folder, its configuration and the database; then 50, 200 or 400 sessions of a
// small program that prints a line and waits are put into one home's private server (as the
// hosted idle bench seeds them), and one more home keeps none. Every measured start notes, from
// its spawn, when the window was shown, when its list was drawn (the window is usable), when the
// pass over the server ended ("adopted") and when the window had taken every session back
// ("taken"); it is then sent SIGTERM, which leaves the sessions running for the next start. Each
// home with sessions is started twice a round: once as a first start (its window's record, and
// with it the tabs, dropped before) and once with the tabs the start before left restored.
//
// The anchor of the adoption is the program's own viewer command, a tmux client attaching on a
// pseudo-terminal, run for each of the home's sessions one after another, each waited for until
// it has drawn the session and then hung up and reaped: one attach per session in series. The
// same series with every viewer kept attached until the last has drawn is printed beside it: tmux
// does more for each attach the more clients it holds, so that series is the least a program that
// keeps a viewer for every session can take.
//
// The home with the most sessions is started a third time each round, with its tabs, a second
// after the quit of the start before: what the private server still does for the viewers a quit
// let go of weighs on the start right after it, so the adoption of the restored start (right after
// the first start's quit) is held against this one's.
//
// The homes' starts alternate round by round, so that a load on the machine weighs on all alike,
// and so do the programs when several are given (old and new binaries side by side).
//
// Beside those two adoptions it prints the private server's processor time over each start and
// how long each quit took, from its SIGTERM to its exit: tmux works on one request at a time, so
// a server busy through the whole start bounds the adoption, and what it still does for the
// viewers a quit let go of comes before any answer of the start after it.
//
// Arguments: the programs to time (the one built beside it when none is given).
// KESTROW_HOSTED_STARTUP_BENCH_LOG names a file that gets every line the starts wrote, each with
// its home and its arrival in milliseconds.
#include "bench/ProcessorTime.h"
#include "bench/ProgramUnderXvfb.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "tests/support/HostedSessions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
using namespace std::chrono_literals;

const std::vector<std::size_t> hostedCounts{50, 200, 400};
// The homes whose first usable window is held against the one with none.
const std::vector<std::size_t> windowCounts{200, 400};
constexpr int measuredRounds = 5;
// The home started again a second after a quit.
constexpr std::size_t gapCount = 400;
// The adoption right after a quit (from the list drawn to every session taken), within this many
// times the same a second after the quit.
constexpr double gapGoal = 1.1;
// The first usable window with the sessions, within this many times the start without any.
constexpr double windowGoal = 1.5;
// The window's taking back of every session, within this many times the attaches in series.
constexpr double adoptionGoal = 1.3;
constexpr const char* paneText = "a fake agent waits";

const std::vector<std::pair<std::string, std::string>> milestones{
    {"window shown", "launch: window shown"},
    {"sessions view", "launch: sessions view shown"},
    {"list drawn", "launch: list drawn"},
    {"held by", "sessions are held by "},
    {"adopted", "tmux: adopted "},
    {"taken", "took back "},
};
// Written once every session is in; a program that writes no "taken" ends its adoption with
// "adopted".
const std::vector<std::string> adoptionEnds{"adopted", "taken"};

struct Home {
    std::string label;
    fs::path path;
    std::size_t hosted = 0;
    std::vector<ExecutionID> executions{};
    // The private server's process, once it holds the sessions.
    pid_t server = 0;
};

// How a home is started: with nothing kept of the window before, or with the tabs it left, right
// after the quit before or a second after it.
enum class Start { first, restored, secondLater };

std::string startName(Start start) {
    switch (start) {
    case Start::first:
        return "first start";
    case Start::restored:
        return "tabs restored";
    case Start::secondLater:
        return "a second later";
    }
    return "";
}

struct Subject {
    std::string program;
    std::vector<Home> homes;
    // Home label and start, then moment, then one figure a round.
    std::map<std::string, std::map<std::string, std::vector<double>>> figures;
};

std::string figuresKey(const Home& home, Start start) { return home.label + " " + startName(start); }

std::size_t countAfter(const std::string& line, const std::string& text) {
    const std::size_t at = line.find(text);
    return static_cast<std::size_t>(std::strtoul(line.c_str() + at + text.size(), nullptr, 10));
}

fs::path socketOf(const Home& home) { return supportFolder(home.path) / "tmux.sock"; }

std::vector<std::string> privateServer(const Home& home) {
    return {"/usr/bin/tmux", "-S", socketOf(home).string(), "-f", (supportFolder(home.path) / "tmux.conf").string()};
}

// The first start in a home makes the private server's folder, its configuration and the database.
void prepare(const std::string& program, const Home& home, const XvfbDisplay& display, std::ofstream* log) {
    RunningProgram running({program}, programEnvironment(home.path, display), home.label + "-first", log);
    bool shown = false;
    const Clock::time_point deadline = Clock::now() + 120s;
    while (!shown && Clock::now() < deadline &&
           running.readLines(1000, [&](const std::string& line, double) {
               shown = shown || line.find("launch: list drawn") != std::string::npos;
           })) {
    }
    const int code = running.terminate();
    if (!shown || code != 0) throw std::runtime_error("the first start in " + home.label + " failed (exit " + std::to_string(code) + ")");
}

// Fewer than the tests' calls carry: the bench's home has a longer path, and tmux refuses a
// command over its message size.
constexpr std::size_t sessionsPerCall = 20;

void putHostedSessions(Home& home, const XvfbDisplay& display) {
    const fs::path folder = home.path / "work" / "project-0";
    home.executions = testing::randomExecutions(home.hosted);
    for (const std::vector<std::string>& call : testing::hostedSessionCommands(
             home.executions, folder, std::string("echo ") + paneText + "; exec sleep 100000", sessionsPerCall)) {
        std::vector<std::string> words = privateServer(home);
        words.insert(words.end(), call.begin(), call.end());
        if (runQuietly(words, programEnvironment(home.path, display)) != 0) throw std::runtime_error("tmux took no sessions");
    }
}

// The private server's process: asked once the sessions are in, as it lasts across the starts.
pid_t serverProcess(const Home& home, const XvfbDisplay& display) {
    std::vector<std::string> words = privateServer(home);
    words.insert(words.end(), {"display-message", "-p", "#{pid}"});
    const long pid = std::strtol(outputOf(words, programEnvironment(home.path, display)).c_str(), nullptr, 10);
    if (pid <= 0) throw std::runtime_error("tmux named no process");
    return static_cast<pid_t>(pid);
}


// Drops the window's record, and with it its tabs, so that the next start is a first one.
void forgetWindow(const Home& home, const XvfbDisplay& display) {
    const fs::path database = supportFolder(home.path) / "kestrow.sqlite";
    if (!fs::exists(database)) throw std::runtime_error("no database at " + database.string());
    if (runQuietly({"/usr/bin/sqlite3", database.string(), "DELETE FROM ui_state WHERE key LIKE 'window%';"},
                   programEnvironment(home.path, display)) != 0) {
        throw std::runtime_error("the window's record in " + home.label + " could not be dropped");
    }
}

// Ends the homes' private servers and the sessions in them, however the bench ends.
struct ServersEnded {
    const std::vector<Subject>& subjects;
    const XvfbDisplay& display;
    ~ServersEnded() {
        for (const Subject& subject : subjects) {
            for (const Home& home : subject.homes) {
                std::vector<std::string> words = privateServer(home);
                words.emplace_back("kill-server");
                if (fs::exists(socketOf(home))) runQuietly(words, programEnvironment(home.path, display));
            }
        }
    }
};

// One start in the home: the milliseconds from its spawn to each moment. A home with no session
// may have no private server to adopt from, so its adoption lines are not waited for; a program
// that writes no "taken" line is not waited for it either (it ends with the pass's).
std::map<std::string, double> startOnce(const std::string& program, const Home& home, const XvfbDisplay& display,
                                        std::ofstream* log, const std::string& label) {
    std::map<std::string, double> moments;
    std::optional<std::size_t> adopted;
    std::optional<std::size_t> taken;
    const double serverBefore = home.server > 0 ? bench::processProcessorMilliseconds(home.server) : 0;
    RunningProgram running({program}, programEnvironment(home.path, display), label, log);
    const auto note = [&](const std::string& line, double at) {
        for (const auto& [name, text] : milestones) {
            if (moments.contains(name) || line.find(text) == std::string::npos) continue;
            moments[name] = at;
            if (name == "adopted") adopted = countAfter(line, text);
            if (name == "taken") taken = countAfter(line, text);
        }
    };
    const auto done = [&] {
        for (const auto& [name, text] : milestones) {
            const bool adoption = name == "adopted" || name == "taken" || name == "held by";
            if (adoption && home.hosted == 0) continue;
            if (name == "taken" && !moments.contains("taken")) {
                // Waited for a while after the pass, in case it comes.
                if (!moments.contains("adopted") || running.millisecondsSinceSpawn() < moments.at("adopted") + 3000) return false;
                continue;
            }
            if (!moments.contains(name)) return false;
        }
        return true;
    };
    const Clock::time_point deadline = Clock::now() + 180s;
    bool open = true;
    while (open && !done() && Clock::now() < deadline) open = running.readLines(50, note);
    const bool reached = done();
    // What the private server worked for this start, up to the end of its adoption.
    if (home.server > 0) moments["server cpu"] = bench::processProcessorMilliseconds(home.server) - serverBefore;
    const Clock::time_point quitAt = Clock::now();
    const int code = running.terminate();
    moments["quit"] = std::chrono::duration<double, std::milli>(Clock::now() - quitAt).count();
    if (!reached || code != 0) {
        throw std::runtime_error("a start in " + home.label + " did not reach every launch line or did not end cleanly (exit " +
                                 std::to_string(code) + ")");
    }
    if (home.hosted > 0 && (adopted != home.hosted || (taken && taken != home.hosted))) {
        throw std::runtime_error("a start in " + home.label + " adopted " + std::to_string(adopted.value_or(0)) + " and took " +
                                 std::to_string(taken.value_or(0)) + " of " + std::to_string(home.hosted));
    }
    if (home.hosted == 0) {
        moments.erase("adopted");
        moments.erase("taken");
        moments.erase("held by");
    }
    return moments;
}

// How the attaches in series end each viewer: hung up once it has drawn, or kept until the last.
enum class Viewers { hungUp, kept };

// The program's viewer command for each of the home's sessions, one after another: each on a
// pseudo-terminal of the program's size, read until it has drawn the session, then hung up and
// waited for (kept viewers once the last has drawn). Answers the milliseconds until the last drew.
double serialAttaches(const Home& home, const XvfbDisplay& display, Viewers viewers) {
    const TmuxServer server("/usr/bin/tmux", socketOf(home), supportFolder(home.path) / "tmux.conf", nullptr);
    Environment environment = programEnvironment(home.path, display);
    environment["TERM"] = "xterm-256color";
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::pair<pid_t, int>> keptViewers;
    const auto hangUp = [](pid_t pid, int master) {
        close(master);
        waitFor(pid);
    };
    const Clock::time_point began = Clock::now();
    for (const ExecutionID& execution : home.executions) {
        std::vector<std::string> arguments = server.attachArguments(TmuxServer::sessionName(execution));
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0) throw std::runtime_error("no pseudo-terminal");
        // A later viewer holding this one's master would keep it from hanging up.
        if (pid > 0) fcntl(master, F_SETFD, FD_CLOEXEC);
        if (pid == 0) {
            execve("/usr/bin/tmux", argv.data(), envp.data());
            _exit(127);
        }
        std::string seen;
        const Clock::time_point deadline = Clock::now() + 10s;
        while (seen.find(paneText) == std::string::npos && Clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        const bool drew = seen.find(paneText) != std::string::npos;
        if (viewers == Viewers::kept && drew) {
            keptViewers.emplace_back(pid, master);
        } else {
            hangUp(pid, master);
        }
        if (!drew) {
            for (const auto& [keptPid, keptMaster] : keptViewers) hangUp(keptPid, keptMaster);
            throw std::runtime_error("an attach in " + home.label + " drew nothing");
        }
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    for (const auto& [pid, master] : keptViewers) hangUp(pid, master);
    // The server lets go of the kept viewers before the next start is timed.
    if (!keptViewers.empty()) {
        std::vector<std::string> words = privateServer(home);
        words.insert(words.end(), {"display-message", "-p", "settled"});
        runQuietly(words, programEnvironment(home.path, display));
    }
    return milliseconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The moment a start's adoption ended: every session taken, else the pass's end.
std::string adoptionEnd(const std::map<std::string, std::vector<double>>& figures) {
    return figures.contains("taken") && figures.at("taken").size() == measuredRounds ? "taken" : "adopted";
}

// Prints a program's medians and answers whether its first usable window and its adoptions met
// their goals.
// The attaches in series of each home, in every round: hung up one by one, and kept.
struct Attaches {
    std::map<std::size_t, std::vector<double>> hungUp;
    std::map<std::size_t, std::vector<double>> kept;
};

// The median, over the rounds, of the milliseconds from a start's list drawn to `name`.
double medianAfterList(const std::map<std::string, std::vector<double>>& figures, const std::string& name) {
    std::vector<double> after;
    for (std::size_t round = 0; round < figures.at(name).size(); ++round) {
        after.push_back(figures.at(name)[round] - figures.at("list drawn")[round]);
    }
    return median(after);
}

// Prints the adoption right after a quit beside the same a second after it and answers whether
// it is within its goal.
bool reportGap(const Subject& subject, const Home& home) {
    const auto& right = subject.figures.at(figuresKey(home, Start::restored));
    const auto& later = subject.figures.at(figuresKey(home, Start::secondLater));
    std::printf("%zu sessions, tabs restored, right after the quit and a second later (ms after the list drawn):\n", home.hosted);
    for (const std::string& name : {std::string("held by"), adoptionEnd(right)}) {
        std::printf("  %-8s %9.1f %9.1f\n", name.c_str(), medianAfterList(right, name), medianAfterList(later, name));
    }
    std::printf("  %-8s %9.1f %9.1f (the private server's processor time from the start's spawn to its end)\n", "server",
                median(right.at("server cpu")), median(later.at("server cpu")));
    std::printf("  %-8s %9.1f %9.1f (from the start's SIGTERM to its exit)\n", "quit", median(right.at("quit")),
                median(later.at("quit")));
    const std::string end = adoptionEnd(right);
    const double ratio = medianAfterList(right, end) / medianAfterList(later, end);
    std::printf("adoption right after a quit within %.2f times a second later (goal %.1f): %s\n", ratio, gapGoal,
                ratio <= gapGoal ? "met" : "NOT met");
    return ratio <= gapGoal;
}

bool report(const Subject& subject, const Attaches& attaches) {
    bool met = true;
    const auto& none = subject.figures.at(figuresKey(subject.homes[0], Start::restored));
    std::printf("\n%s: median of %d starts, milliseconds from the process's spawn\n", subject.program.c_str(),
                measuredRounds);
    std::printf("%-16s %10s", "moment", "none");
    for (std::size_t index = 1; index < subject.homes.size(); ++index) {
        std::printf(" %10zu %10s", subject.homes[index].hosted, "restored");
    }
    std::printf("\n");
    for (const auto& [name, text] : milestones) {
        std::printf("%-16s", name.c_str());
        if (none.contains(name)) {
            std::printf(" %10.1f", median(none.at(name)));
        } else {
            std::printf(" %10s", "-");
        }
        for (std::size_t index = 1; index < subject.homes.size(); ++index) {
            for (const Start start : {Start::first, Start::restored}) {
                const auto& figures = subject.figures.at(figuresKey(subject.homes[index], start));
                if (figures.contains(name) && figures.at(name).size() == measuredRounds) {
                    std::printf(" %10.1f", median(figures.at(name)));
                } else {
                    std::printf(" %10s", "-");
                }
            }
        }
        std::printf("\n");
    }
    std::printf("%-16s %10s", "serial attaches", "-");
    for (std::size_t index = 1; index < subject.homes.size(); ++index) {
        std::printf(" %10.1f %10s", median(attaches.hungUp.at(subject.homes[index].hosted)), "");
    }
    std::printf("\n");
    std::printf("%-16s %10s", "kept attached", "-");
    for (std::size_t index = 1; index < subject.homes.size(); ++index) {
        std::printf(" %10.1f %10s", median(attaches.kept.at(subject.homes[index].hosted)), "");
    }
    std::printf("\n");

    std::printf("adoption's end (every session taken back) against the attaches in series (goal %.1f):\n", adoptionGoal);
    for (std::size_t index = 1; index < subject.homes.size(); ++index) {
        const Home& home = subject.homes[index];
        const double serial = median(attaches.hungUp.at(home.hosted));
        const double kept = median(attaches.kept.at(home.hosted));
        for (const Start start : {Start::first, Start::restored}) {
            const auto& figures = subject.figures.at(figuresKey(home, start));
            const std::string end = adoptionEnd(figures);
            const double at = median(figures.at(end));
            const bool within = at <= adoptionGoal * serial;
            met = met && within;
            std::printf("  %4zu sessions, %-13s %9.1f ms (%s), %6.2f ms a session, %5.2f times the attaches: %s; %5.2f times "
                        "them kept attached\n",
                        home.hosted, startName(start).c_str(), at, end.c_str(), at / static_cast<double>(home.hosted), at / serial,
                        within ? "met" : "NOT met", at / kept);
        }
    }
    for (const Home& home : subject.homes) {
        if (home.hosted == gapCount) met = reportGap(subject, home) && met;
    }
    for (const Home& home : subject.homes) {
        if (std::ranges::find(windowCounts, home.hosted) == windowCounts.end()) continue;
        const double ratio = median(subject.figures.at(figuresKey(home, Start::restored)).at("list drawn")) /
                             median(none.at("list drawn"));
        std::printf("first usable window (its list drawn): %zu sessions, tabs restored, within %.2f times none (goal %.1f): %s\n",
                    home.hosted, ratio, windowGoal, ratio <= windowGoal ? "met" : "NOT met");
        met = met && ratio <= windowGoal;
    }
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path root = fs::temp_directory_path() / ("moorwick-hosted-startup-bench-" + std::to_string(getpid()));
    std::optional<std::ofstream> log;
    if (const char* logFile = std::getenv("KESTROW_HOSTED_STARTUP_BENCH_LOG")) log.emplace(logFile, std::ios::app);
    std::vector<Subject> subjects;
    for (int index = 1; index < argc; ++index) subjects.push_back({argv[index], {}, {}});
    if (subjects.empty()) subjects.push_back({KESTROW_MOORWICK_PROGRAM, {}, {}});
    int exitCode = 2;
    try {
        XvfbDisplay display;
        ServersEnded ended{subjects, display};
        std::vector<std::size_t> counts{0};
        counts.insert(counts.end(), hostedCounts.begin(), hostedCounts.end());
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            Subject& subject = subjects[index];
            for (const std::size_t count : counts) {
                const std::string label = (count == 0 ? "none-" : "hosted" + std::to_string(count) + "-") + std::to_string(index);
                subject.homes.push_back({label, root / std::to_string(index) / std::to_string(count), count});
            }
            for (Home& home : subject.homes) {
                writeHome(home.path, 1, 1);
                prepare(subject.program, home, display, log ? &*log : nullptr);
                if (home.hosted > 0) {
                    putHostedSessions(home, display);
                    home.server = serverProcess(home, display);
                }
            }
        }
        Attaches attaches;
        for (int round = 0; round < measuredRounds; ++round) {
            for (Subject& subject : subjects) {
                for (const Home& home : subject.homes) {
                    for (const Start start : {Start::first, Start::restored, Start::secondLater}) {
                        if (home.hosted == 0 && start == Start::first) continue;
                        if (start == Start::secondLater && home.hosted != gapCount) continue;
                        if (start == Start::first) forgetWindow(home, display);
                        // The measured condition: the quit before is a second old.
                        if (start == Start::secondLater) std::this_thread::sleep_for(1s);
                        const std::string label =
                            home.label + (start == Start::first ? "-first" : start == Start::restored ? "-restored" : "-later");
                        for (const auto& [name, at] : startOnce(subject.program, home, display, log ? &*log : nullptr, label)) {
                            subject.figures[figuresKey(home, start)][name].push_back(at);
                        }
                    }
                }
            }
            for (const Home& home : subjects[0].homes) {
                if (home.hosted == 0) continue;
                attaches.hungUp[home.hosted].push_back(serialAttaches(home, display, Viewers::hungUp));
                attaches.kept[home.hosted].push_back(serialAttaches(home, display, Viewers::kept));
            }
            std::printf("round %d of %d done\n", round + 1, measuredRounds);
        }
        bool met = true;
        for (const Subject& subject : subjects) met = report(subject, attaches) && met;
        exitCode = met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hosted startup bench: %s\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return exitCode;
}
