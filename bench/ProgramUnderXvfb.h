#pragma once

// The real program as a person starts it, for the benchmarks that time it from the outside: a
// display of its own under Xvfb, a home of its own (its data folder, its login shell, its private
// tmux server under that home) and its log lines read as they arrive.
#include "KestrowBase/Json.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Environment = std::map<std::string, std::string>;

inline std::string isoTime(int seed) {
    char text[32];
    std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:00Z", 1 + seed % 12, 1 + seed % 28, seed % 24, seed % 60);
    return text;
}

inline std::string uuidOf(int number) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", number);
    return text;
}

// A home whose Claude Code folder holds `count` short conversations spread over `projectCount`
// project folders under ~/work.
inline void writeHome(const fs::path& home, int count, int projectCount) {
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

// Starts `words` with its input from /dev/null and its output and errors into `output`; `kept`
// becomes its descriptor 3.
inline pid_t spawn(const std::vector<std::string>& words, const Environment& environment, int output,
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

inline int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `words` to its end with its output discarded and answers its exit status.
inline int runQuietly(const std::vector<std::string>& words, const Environment& environment) {
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(words, environment, quiet);
    close(quiet);
    return waitFor(pid);
}

// Runs `words` to its end and answers what it wrote (its output and its errors), empty when it
// failed.
inline std::string outputOf(const std::vector<std::string>& words, const Environment& environment) {
    int written[2];
    if (pipe2(written, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = spawn(words, environment, written[1]);
    close(written[1]);
    std::string output;
    char block[4096];
    for (ssize_t got; (got = read(written[0], block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        output.append(block, static_cast<std::size_t>(got));
    }
    close(written[0]);
    return waitFor(pid) == 0 ? output : std::string();
}

// Xvfb on a free display it reports itself.
struct XvfbDisplay {
    pid_t pid = 0;
    std::string name;

    XvfbDisplay() {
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
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay() {
        kill(pid, SIGTERM);
        waitFor(pid);
    }
};

// The environment the program gets in `home` on `display`: nothing of the bench's own account.
inline Environment programEnvironment(const fs::path& home, const XvfbDisplay& display) {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    return {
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
}

// The program's data folder in `home`, where its private tmux server's socket and configuration are.
inline fs::path supportFolder(const fs::path& home) { return home / ".local" / "share" / "Kestrow"; }

// A start of a program, its output read line by line with each line's arrival counted in
// milliseconds from the spawn. Ending it is SIGTERM, and its exit status is the answer.
class RunningProgram {
public:
    // `log`, when open, gets every line with `label` and its arrival.
    RunningProgram(const std::vector<std::string>& words, const Environment& environment, std::string label,
                   std::ofstream* log = nullptr)
        : label_(std::move(label)), log_(log) {
        int lines[2];
        if (pipe2(lines, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        spawned_ = Clock::now();
        pid_ = spawn(words, environment, lines[1]);
        close(lines[1]);
        lines_ = lines[0];
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() {
        if (pid_ > 0) terminate();
    }

    pid_t pid() const { return pid_; }
    Clock::time_point spawned() const { return spawned_; }
    double millisecondsSinceSpawn() const { return std::chrono::duration<double, std::milli>(Clock::now() - spawned_).count(); }

    // Waits up to `timeoutMilliseconds` for output and hands each whole line that came to `seen`
    // with its arrival. Answers false once the program's output has ended.
    bool readLines(int timeoutMilliseconds, const std::function<void(const std::string&, double)>& seen) {
        pollfd ready{lines_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMilliseconds) <= 0) return true;
        char buffer[4096];
        const ssize_t got = read(lines_, buffer, sizeof buffer);
        if (got <= 0) return false;
        const double at = millisecondsSinceSpawn();
        pending_.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            const std::string line = pending_.substr(0, end);
            if (log_ && log_->is_open()) *log_ << label_ << ' ' << at << " | " << line << '\n';
            seen(line, at);
        }
        return true;
    }

    // SIGTERM, then what it writes while it ends is drained, so that it never blocks on a full
    // pipe; answers its exit status.
    int terminate() {
        kill(pid_, SIGTERM);
        char buffer[4096];
        while (read(lines_, buffer, sizeof buffer) > 0) {
        }
        close(lines_);
        const int code = waitFor(pid_);
        pid_ = 0;
        return code;
    }

private:
    std::string label_;
    std::ofstream* log_;
    Clock::time_point spawned_;
    pid_t pid_ = 0;
    int lines_ = -1;
    std::string pending_;
};

}  // namespace kestrow::bench
