// The start of the real program, from its process to its first shown window, with an empty store
// and with 2,000 sessions in it, side by side in one run.
//
// Every run starts `moorwick` as a person does (a display of its own under Xvfb, a home of its own
// with its own data folder, its login shell and the private tmux server), and notes when each of
// its launch lines arrives, counted from the moment the process was spawned: the window shown, the
// login shell's environment captured, the private tmux server ready, the sessions view shown (the
// service container made, the database opened), the window's list holding the store's sessions,
// that list drawn (the window is usable) and the first index pass settled. Then it is sent
// SIGTERM and must end with 0. The runs of the two homes alternate, so that a load on the machine
// weighs on both alike; a first run of each home is not counted (it makes the database and, for the
// full home, indexes the 2,000 transcripts).
//
// Arguments: the programs to time (the one built beside it when none is given). With more than one,
// their starts alternate too, so that each figure of one program is taken under the same load as
// the other's; each program has its own homes. KESTROW_STARTUP_BENCH_LOG names a file that gets
// every line the starts wrote, each with the home, the program's number and the milliseconds of its
// arrival.
#include "bench/ProgramUnderXvfb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

constexpr int sessionCount = 2000;
constexpr int projectCount = 40;
constexpr int measuredRuns = 10;
// The most the usable window of a full store may take over an empty store's.
constexpr double usableWindowGoal = 1.1;

// The launch lines of a run, in the order they arrive.
const std::vector<std::pair<std::string, std::string>> milestones{
    {"window", "launch: window shown"},
    // The first of the capture's lines: the login shell's answer, or that it gave none.
    {"shell", "login shell"},
    {"tmux", "sessions are held by"},
    {"sessions view", "launch: sessions view shown"},
    // The window's list has the store's sessions: the window is usable.
    {"sessions listed", "launch: browser ready"},
    // That list drawn in the window: the window is usable.
    {"list drawn", "launch: list drawn"},
    {"index settled", "launch: index settled"},
};

using Times = std::map<std::string, double>;

// One start of the program in the home: the milliseconds from its spawn to each launch line.
Times startOnce(const std::string& program, const fs::path& home, const XvfbDisplay& display, const std::string& label) {
    std::optional<std::ofstream> log;
    if (const char* logFile = std::getenv("KESTROW_STARTUP_BENCH_LOG")) log.emplace(logFile, std::ios::app);
    RunningProgram running({program}, programEnvironment(home, display), label, log ? &*log : nullptr);
    Times times;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    bool open = true;
    while (open && times.size() < milestones.size() && Clock::now() < deadline) {
        open = running.readLines(1000, [&](const std::string& line, double at) {
            for (const auto& [name, text] : milestones) {
                if (!times.contains(name) && line.find(text) != std::string::npos) times[name] = at;
            }
        });
    }
    const int code = running.terminate();
    if (code != 0 || times.size() < milestones.size()) {
        std::string reached;
        for (const auto& [name, at] : times) reached += " " + name;
        throw std::runtime_error("a start did not reach every launch line or did not end cleanly (exit " +
                                 std::to_string(code) + ", reached:" + reached + ")");
    }
    // The private tmux server ends by itself once it holds no session; nothing is left for the next run.
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The runs of one program: its two homes and the figures of its measured starts.
struct Subject {
    std::string program;
    fs::path empty;
    fs::path full;
    std::map<std::string, std::vector<double>> emptyRuns;
    std::map<std::string, std::vector<double>> fullRuns;
};

// Prints the medians of a program's starts and answers whether its usable window met the goal.
bool report(const Subject& subject) {
    std::printf("\n%s: median of %d starts, milliseconds from the process's spawn\n", subject.program.c_str(),
                measuredRuns);
    std::printf("%-16s %12s %16s %8s\n", "moment", "empty store", "2,000 sessions", "ratio");
    for (const auto& [name, text] : milestones) {
        const double a = median(subject.emptyRuns.at(name));
        const double b = median(subject.fullRuns.at(name));
        std::printf("%-16s %12.1f %16.1f %8.2f\n", name.c_str(), a, b, b / a);
    }
    const double ratio = median(subject.fullRuns.at("list drawn")) / median(subject.emptyRuns.at("list drawn"));
    std::printf("usable window (its list drawn): 2,000 sessions within %.2f times the empty store (goal %.2f): %s\n",
                ratio, usableWindowGoal, ratio <= usableWindowGoal ? "met" : "NOT met");
    return ratio <= usableWindowGoal;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::temp_directory_path() / ("moorwick-startup-bench-" + std::to_string(getpid()));
    std::vector<Subject> subjects;
    for (int index = 1; index < argc; ++index) subjects.push_back({argv[index], {}, {}, {}, {}});
    if (subjects.empty()) subjects.push_back({KESTROW_MOORWICK_PROGRAM, {}, {}, {}, {}});
    try {
        std::printf("writing a home with %d sessions in %d project folders...\n", sessionCount, projectCount);
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            Subject& subject = subjects[index];
            subject.empty = root / std::to_string(index) / "empty";
            subject.full = root / std::to_string(index) / "full";
            writeHome(subject.empty, 0, projectCount);
            writeHome(subject.full, sessionCount, projectCount);
        }
        XvfbDisplay display;
        // First starts: the database is made and, in the full home, the transcripts indexed.
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            Subject& subject = subjects[index];
            const std::string label = std::to_string(index);
            startOnce(subject.program, subject.empty, display, "empty-" + label);
            const Times first = startOnce(subject.program, subject.full, display, "full-" + label);
            std::printf("first start of the full home by %s (indexes %d sessions): index settled after %.0f ms\n",
                        subject.program.c_str(), sessionCount, first.at("index settled"));
        }

        for (int run = 0; run < measuredRuns; ++run) {
            for (std::size_t index = 0; index < subjects.size(); ++index) {
                Subject& subject = subjects[index];
                const std::string label = std::to_string(index);
                for (const auto& [name, value] : startOnce(subject.program, subject.empty, display, "empty-" + label)) {
                    subject.emptyRuns[name].push_back(value);
                }
                for (const auto& [name, value] : startOnce(subject.program, subject.full, display, "full-" + label)) {
                    subject.fullRuns[name].push_back(value);
                }
            }
        }

        bool met = true;
        for (const Subject& subject : subjects) met = report(subject) && met;
        fs::remove_all(root);
        return met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup bench: %s\n", error.what());
        std::error_code ignored;
        fs::remove_all(root, ignored);
        return 2;
    }
}
