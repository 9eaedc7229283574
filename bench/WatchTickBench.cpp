// One watch tick's CPU on the machine, over 5,000 transcripts (4,000 of Claude Code in 40 projects,
// 1,000 Codex rollouts over 50 days), with a full listing on every tick, beside a bare
// `find HOME -printf '%i %s %T@ %p\n'` of the same tree. The script runs as a machine runs it:
// under dash with mawk, as the unprivileged test account when this runs as root (an account has a
// few processes; root has hundreds). A tick's CPU is the whole process tree's, the difference
// between a run of 45 ticks and one of 5, over 40; this process reaps every descendant (it is a
// child subreaper), so none of their time is lost.

#include "KestrowCore/Remote/WatchChannelScript.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestrow::RemoteWatchPattern;
using kestrow::WatchChannelScript;

constexpr const char* account = "kestrow-test";

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string padded(int number, int width) {
    std::string text = std::to_string(number);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

class Home {
public:
    Home() {
        std::string pattern = (fs::temp_directory_path() / "kestrow-watch-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the benchmark's folder");
        root_ = pattern;
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        const fs::path claude = home() / ".claude", codex = home() / ".codex";
        write(claude / "history.jsonl", "{}\n");
        write(codex / "session_index.jsonl", "{}\n");
        for (int project = 1; project <= 40; ++project) {
            const fs::path folder = claude / "projects" / ("-home-user-src-project-number-" + std::to_string(project));
            for (int session = 1; session <= 100; ++session) {
                write(folder / ("0b5c9e2a-7d41-4f1e-9a3b-" + padded(project * 1000 + session, 12) + ".jsonl"),
                      "{\"n\":" + std::to_string(session) + "}\n");
            }
            fs::create_directories(folder / ("0b5c9e2a-7d41-4f1e-9a3b-" + padded(project, 12)) / "subagents");
        }
        for (int i = 1; i <= 3; ++i) {
            write(claude / "sessions" / (std::to_string(4000 + i) + ".json"),
                  "{\"pid\":" + std::to_string(4000 + i) + ",\"sessionId\":\"s" + std::to_string(i) + "\"}");
        }
        write(claude / "paste-cache/p1.txt", "x\n");
        fs::create_directories(codex / "thread-writer-locks");
        for (int month = 1; month <= 5; ++month) {
            for (int day = 1; day <= 10; ++day) {
                const fs::path folder = codex / "sessions/2026" / padded(month, 2) / padded(day, 2);
                for (int rollout = 1; rollout <= 20; ++rollout) {
                    write(folder / ("rollout-2026-" + padded(month, 2) + "-" + padded(day, 2) + "T10-00-" + padded(rollout, 2) +
                                    "-0199a1b2-c3d4-7e5f-8a9b-" + padded(rollout, 12) + ".jsonl"),
                          "{}\n");
                }
            }
        }
        fs::create_directories(runtime());
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path home() const { return root_ / "home"; }
    fs::path runtime() const { return root_ / "runtime"; }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// The two providers' storage layouts, as the watch channel makes its patterns of them.
WatchChannelScript::Parameters parameters(const Home& home) {
    using Kind = RemoteWatchPattern::Kind;
    const std::string claude = (home.home() / ".claude").string(), codex = (home.home() / ".codex").string();
    WatchChannelScript::Parameters p;
    p.runtimeFolder = home.runtime().string();
    p.patterns = {{claude, ".", 1, "history.jsonl", Kind::appendOnly},      {claude, "projects", 2, "*.jsonl", Kind::appendOnly},
                  {claude, "sessions", 1, "*.json", Kind::small},            {claude, "paste-cache", 1, "*.txt", Kind::whole},
                  {codex, ".", 1, "session_index.jsonl", Kind::appendOnly}, {codex, "sessions", 4, "rollout-*.jsonl", Kind::appendOnly},
                  {codex, "thread-writer-locks", 1, "*.lock", Kind::whole}};
    p.transcripts = claude + "/projects";
    p.codexSessions = codex + "/sessions";
    p.codexLocks = codex + "/thread-writer-locks";
    p.interval = 0.01;
    p.fullListingEvery = 1;
    return p;
}

double childrenCPU() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void reapAll() {
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

// The command's CPU, with everything it started: until it ends, or (with `ticks`) until it printed
// that many ticks, when its process group is killed.
double cpuOf(std::vector<std::string> command, const fs::path& input, int ticks) {
    if (::getuid() == 0 && ::getpwnam(account) != nullptr) {
        command.insert(command.begin(), {"setpriv", std::string("--reuid=") + account, std::string("--regid=") + account,
                                         "--init-groups"});
    }
    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("no pipe");
    const double before = childrenCPU();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(ticks > 0 ? output[1] : null, 1);
        ::dup2(null, 2);
        ::close(output[0]);
        std::vector<char*> argv;
        for (auto& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    FILE* printed = ::fdopen(output[0], "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    for (int seen = 0; ticks > 0 && seen < ticks && ::getline(&line, &capacity, printed) > 0;) {
        if (std::strncmp(line, "#tick\t", 6) == 0) ++seen;
    }
    std::free(line);
    if (ticks > 0) ::kill(-pid, SIGKILL);
    std::fclose(printed);
    reapAll();
    return childrenCPU() - before;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Each iteration times the bare find (the median of five runs) and then the tick, so that both
// meet the same load; the time reported is the tick's CPU.
void WatchTickBesideABareFind(benchmark::State& state) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const Home home;
    const auto script = WatchChannelScript::make(parameters(home), false, "KESTROW_WATCH_bench");
    const fs::path text = home.root() / "script.sh";
    write(text, script.script.text());
    const std::vector<std::string> bare{"find", home.home().string(), "-printf", "%i %s %T@ %p\\n"};
    std::vector<double> ticks, finds;
    for (auto _ : state) {
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(cpuOf(bare, {}, 0));
        finds.push_back(median(runs));
        const double few = cpuOf({"dash", "-s"}, text, 5);
        const double many = cpuOf({"dash", "-s"}, text, 45);
        ticks.push_back((many - few) / 40);
        state.SetIterationTime(ticks.back());
    }
    state.counters["tickCpuMs"] = median(ticks) * 1000;
    state.counters["bareFindCpuMs"] = median(finds) * 1000;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ticks.size(); ++i) ratios.push_back(finds[i] > 0 ? ticks[i] / finds[i] : 0);
    state.counters["tickPerBareFind"] = median(ratios);
}

}  // namespace

BENCHMARK(WatchTickBesideABareFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
