// The first usable window of the real program with 200 sessions that a former run left in its
// private tmux server, beside the same start with none, in one run.
//
// Each home is prepared as a person's would be after a run: a first start and SIGTERM make the
// private server's folder, its configuration and the database; then 200 sessions of a small
// program that prints a line and waits are put into one home's private server (as the hosted idle
// bench seeds them), and the other home keeps none. Every measured start notes, from its spawn,
// when the window was shown, when its list was drawn (the window is usable) and when the sessions
// were adopted; it is then sent SIGTERM, which leaves the sessions running for the next start.
// The homes' starts alternate round by round, so that a load on the machine weighs on both
// alike, and so do the programs when several are given (old and new binaries side by side).
//
// Arguments: the programs to time (the one built beside it when none is given).
// KESTROW_HOSTED_STARTUP_BENCH_LOG names a file that gets every line the starts wrote, each with
// its home and its arrival in milliseconds.
#include "bench/ProgramUnderXvfb.h"
#include "tests/support/HostedSessions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
using namespace std::chrono_literals;

constexpr std::size_t hostedCount = 200;
constexpr int measuredRounds = 5;
// The first usable window with the sessions, within this many times the start without any.
constexpr double goal = 1.5;

const std::vector<std::pair<std::string, std::string>> milestones{
    {"window shown", "launch: window shown"},
    {"sessions view", "launch: sessions view shown"},
    {"list drawn", "launch: list drawn"},
    {"adopted", "tmux: adopted "},
};

struct Home {
    std::string label;
    fs::path path;
    std::size_t hosted = 0;
};

struct Subject {
    std::string program;
    std::vector<Home> homes;
    // Home label, then moment, then one figure a round.
    std::map<std::string, std::map<std::string, std::vector<double>>> figures;
};

std::size_t adoptedIn(const std::string& line) {
    const std::size_t at = line.find("tmux: adopted ");
    return static_cast<std::size_t>(std::strtoul(line.c_str() + at + std::strlen("tmux: adopted "), nullptr, 10));
}

std::vector<std::string> privateServer(const Home& home) {
    return {"/usr/bin/tmux", "-S", (supportFolder(home.path) / "tmux.sock").string(), "-f",
            (supportFolder(home.path) / "tmux.conf").string()};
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

void putHostedSessions(const Home& home, const XvfbDisplay& display) {
    const fs::path folder = home.path / "work" / "project-0";
    for (const std::vector<std::string>& call : testing::hostedSessionCommands(
             testing::randomExecutions(home.hosted), folder, "echo a fake agent waits; exec sleep 100000", sessionsPerCall)) {
        std::vector<std::string> words = privateServer(home);
        words.insert(words.end(), call.begin(), call.end());
        if (runQuietly(words, programEnvironment(home.path, display)) != 0) throw std::runtime_error("tmux took no sessions");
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
                if (fs::exists(supportFolder(home.path) / "tmux.sock")) runQuietly(words, programEnvironment(home.path, display));
            }
        }
    }
};

// One start in the home: the milliseconds from its spawn to each moment. A home with no session
// may have no private server to adopt from, so its adoption line is not waited for.
std::map<std::string, double> startOnce(const std::string& program, const Home& home, const XvfbDisplay& display,
                                        std::ofstream* log) {
    std::map<std::string, double> moments;
    std::size_t adopted = 0;
    RunningProgram running({program}, programEnvironment(home.path, display), home.label, log);
    const auto note = [&](const std::string& line, double at) {
        for (const auto& [name, text] : milestones) {
            if (moments.contains(name) || line.find(text) == std::string::npos) continue;
            moments[name] = at;
            if (name == "adopted") adopted = adoptedIn(line);
        }
    };
    const std::size_t needed = home.hosted > 0 ? milestones.size() : milestones.size() - 1;
    const auto arrived = [&] { return moments.size() - (home.hosted == 0 && moments.contains("adopted") ? 1 : 0); };
    const Clock::time_point deadline = Clock::now() + 120s;
    bool open = true;
    while (open && arrived() < needed && Clock::now() < deadline) open = running.readLines(50, note);
    const int code = running.terminate();
    if (arrived() < needed || code != 0) {
        throw std::runtime_error("a start in " + home.label + " did not reach every launch line or did not end cleanly (exit " +
                                 std::to_string(code) + ")");
    }
    if (adopted != home.hosted) {
        throw std::runtime_error("a start in " + home.label + " adopted " + std::to_string(adopted) + " of " +
                                 std::to_string(home.hosted));
    }
    return moments;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Prints a program's medians and answers whether its first usable window met the goal.
bool report(const Subject& subject) {
    const auto& none = subject.figures.at(subject.homes[0].label);
    const auto& many = subject.figures.at(subject.homes[1].label);
    std::printf("\n%s: median of %d starts, milliseconds from the process's spawn\n", subject.program.c_str(),
                measuredRounds);
    std::printf("%-16s %12s %14s %8s\n", "moment", "no session", "200 sessions", "ratio");
    for (const auto& [name, text] : milestones) {
        const double b = median(many.at(name));
        if (!none.contains(name)) {
            std::printf("%-16s %12s %14.1f\n", name.c_str(), "-", b);
            continue;
        }
        const double a = median(none.at(name));
        std::printf("%-16s %12.1f %14.1f %8.2f\n", name.c_str(), a, b, b / a);
    }
    const double ratio = median(many.at("list drawn")) / median(none.at("list drawn"));
    std::printf("first usable window (its list drawn): %zu adopted sessions within %.2f times none (goal %.1f): %s\n",
                hostedCount, ratio, goal, ratio <= goal ? "met" : "NOT met");
    return ratio <= goal;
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
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            Subject& subject = subjects[index];
            for (const std::size_t count : {std::size_t{0}, hostedCount}) {
                const std::string label = (count == 0 ? "none-" : "hosted-") + std::to_string(index);
                subject.homes.push_back({label, root / std::to_string(index) / std::to_string(count), count});
            }
            for (const Home& home : subject.homes) {
                writeHome(home.path, 1, 1);
                prepare(subject.program, home, display, log ? &*log : nullptr);
                if (home.hosted > 0) putHostedSessions(home, display);
            }
        }
        for (int round = 0; round < measuredRounds; ++round) {
            for (Subject& subject : subjects) {
                for (const Home& home : subject.homes) {
                    for (const auto& [name, at] : startOnce(subject.program, home, display, log ? &*log : nullptr)) {
                        subject.figures[home.label][name].push_back(at);
                    }
                }
            }
            std::printf("round %d of %d done\n", round + 1, measuredRounds);
        }
        bool met = true;
        for (const Subject& subject : subjects) met = report(subject) && met;
        exitCode = met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hosted startup bench: %s\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return exitCode;
}
