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
#include "KestrowBase/Json.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int sessionCount = 2000;
constexpr int projectCount = 40;
constexpr int measuredRuns = 10;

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

std::string isoTime(int seed) {
    char text[32];
    std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:00Z", 1 + seed % 12, 1 + seed % 28, seed % 24, seed % 60);
    return text;
}

std::string uuidOf(int number) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", number);
    return text;
}

// A home whose Claude Code folder holds `count` short conversations in a few project folders.
void writeHome(const fs::path& home, int count) {
    fs::create_directories(home);
    for (int number = 0; number < count; ++number) {
        const fs::path project = home / "work" / ("project-" + std::to_string(number % projectCount));
        const fs::path folder = home / ".claude" / "projects" / ClaudeProjectFolder::name(project.string());
        fs::create_directories(folder);
        fs::create_directories(project);
        const std::string id = uuidOf(number);
        std::ofstream out(folder / (id + ".jsonl"), std::ios::binary);
        for (int turn = 0; turn < 3; ++turn) {
            out << json::compactText(Json{{"type", "user"},
                                          {"cwd", project.string()},
                                          {"sessionId", id},
                                          {"message", {{"role", "user"}, {"content", "Prompt " + std::to_string(turn) + " of " + id}}},
                                          {"timestamp", isoTime(number + turn)}})
                << '\n'
                << json::compactText(Json{{"type", "assistant"},
                                          {"sessionId", id},
                                          {"message",
                                           {{"role", "assistant"},
                                            {"content", Json::array({{{"type", "text"}, {"text", "Done with step " + std::to_string(turn)}}})}}},
                                          {"timestamp", isoTime(number + turn)}})
                << '\n';
        }
    }
}

pid_t spawn(const std::vector<std::string>& words, const std::map<std::string, std::string>& environment, int output,
            std::optional<int> kept = std::nullopt) {
    std::vector<std::string> arguments = words;
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    if (kept) posix_spawn_file_actions_adddup2(&actions, *kept, 3);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Xvfb on a free display it reports itself.
struct Display {
    pid_t pid = 0;
    std::string name;

    Display() {
        int reported[2];
        if (pipe2(reported, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                    {{"PATH", "/usr/bin:/bin"}}, quiet, reported[1]);
        close(quiet);
        close(reported[1]);
        char character = 0;
        std::string number;
        while (read(reported[0], &character, 1) == 1 && character != '\n') number.push_back(character);
        close(reported[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
        name = ":" + number;
    }
    ~Display() {
        kill(pid, SIGTERM);
        waitFor(pid);
    }
};

using Times = std::map<std::string, double>;

// One start of the program in the home: the milliseconds from its spawn to each launch line.
Times startOnce(const std::string& program, const fs::path& home, const Display& display, const std::string& label) {
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const std::map<std::string, std::string> environment{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home.string()},
        {"SHELL", "/bin/sh"},
        {"XDG_DATA_HOME", (home / ".local" / "share").string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()},
        {"DISPLAY", display.name},
        {"QT_QPA_PLATFORM", "xcb"},
        {"KESTROW_LOG_STDERR", "1"},
    };
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const Clock::time_point spawned = Clock::now();
    const pid_t pid = spawn({program}, environment, lines[1]);
    close(lines[1]);

    Times times;
    std::optional<std::ofstream> log;
    if (const char* logFile = std::getenv("KESTROW_STARTUP_BENCH_LOG")) log.emplace(logFile, std::ios::app);
    std::string pending;
    char buffer[4096];
    const Clock::time_point deadline = spawned + std::chrono::seconds(120);
    while (times.size() < milestones.size() && Clock::now() < deadline) {
        pollfd ready{lines[0], POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) continue;
        const ssize_t got = read(lines[0], buffer, sizeof buffer);
        if (got <= 0) break;
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (log) *log << label << ' ' << at << " | " << line << '\n';
            for (const auto& [name, text] : milestones) {
                if (!times.contains(name) && line.find(text) != std::string::npos) times[name] = at;
            }
        }
    }
    kill(pid, SIGTERM);
    // Drain what it writes while it ends, so that it never blocks on a full pipe.
    while (read(lines[0], buffer, sizeof buffer) > 0) {
    }
    close(lines[0]);
    const int code = waitFor(pid);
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
    std::printf("usable window (its list drawn): 2,000 sessions within %.2f times the empty store (goal 1.30): %s\n",
                ratio, ratio <= 1.3 ? "met" : "NOT met");
    return ratio <= 1.3;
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
            writeHome(subject.empty, 0);
            writeHome(subject.full, sessionCount);
        }
        Display display;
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
