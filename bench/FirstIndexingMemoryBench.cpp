// The peak resident memory of a first indexing, as composed (the installed providers, the indexer
// and the SQLite store over a fresh database), over homes that each hold what is costly to read,
// side by side in one run: a reply of one 1 GiB line (longer than any line that is read: the floor
// of what a huge line costs), eight Claude Code transcripts of one 63 MiB prompt each, eight Codex
// rollouts of one 63 MiB prompt each, one Claude Code transcript of 206,000 prompts of 10.9 KB
// (2.24 GB), and Claude Code's history of 40 prompts each pasting a different 16 MiB file beside
// the same 40 pasting one file. Each home is indexed in a process of its own, so that each peak
// is its own; each peak is set beside the 1 GiB line's.
//
// KESTROW_FIRST_INDEXING_BENCH_CASES names the cases to run (by their short names, comma
// separated; the 1 GiB line always runs). The homes are made under the temp folder, in a folder of
// this run's own, and removed at the end.
#include "bench/ResidentMemory.h"
#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/InstalledProviders.h"

#include <fmt/format.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kestrow;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

std::string idOf(int agent, int number) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", agent, number); }

// Writes `count` copies of `piece` without holding them all.
void writeRepeated(std::ofstream& out, char fill, std::size_t count) {
    const std::string block(MiB, fill);
    for (; count >= block.size(); count -= block.size()) out << block;
    out << block.substr(0, count);
}

std::string claudeLineHead(const std::string& id, const std::string& type) {
    return fmt::format(R"({{"cwd":"{}","sessionId":"{}","version":"2.1.3","timestamp":"2025-02-01T10:00:00.000Z","type":"{}",)",
                       "/work/project", id, type);
}

void writeHistory(const fs::path& claude, const std::vector<std::string>& lines) {
    std::ofstream history(claude / "history.jsonl", std::ios::binary);
    for (const auto& line : lines) history << line << '\n';
}

std::string historyLine(const std::string& id, int index, const std::string& pasted = "{}") {
    return fmt::format(R"({{"display":"a [Pasted text #1 +9 lines]","pastedContents":{},"timestamp":{},"project":"/work/project","sessionId":"{}"}})",
                       pasted, 1'738'400'000'000LL + index, id);
}

fs::path claudeFolder(const fs::path& home) {
    const fs::path folder = home / ".claude" / "projects" / "-work-project";
    fs::create_directories(folder);
    return folder;
}

// One conversation whose answer is a single line of 1 GiB.
void makeHugeReply(const fs::path& home) {
    const std::string id = idOf(1, 1);
    std::ofstream out(claudeFolder(home) / (id + ".jsonl"), std::ios::binary);
    out << claudeLineHead(id, "user") << R"("message":{"role":"user","content":"write it all"}})" "\n";
    out << claudeLineHead(id, "assistant") << R"("message":{"role":"assistant","content":[{"type":"text","text":")";
    writeRepeated(out, 'r', 1024 * MiB);
    out << R"("}]}})" "\n";
    writeHistory(home / ".claude", {historyLine(id, 0)});
}

void makeClaudePrompts(const fs::path& home) {
    std::vector<std::string> history;
    for (int index = 0; index < 8; ++index) {
        const std::string id = idOf(1, index);
        std::ofstream out(claudeFolder(home) / (id + ".jsonl"), std::ios::binary);
        out << claudeLineHead(id, "user") << R"("message":{"role":"user","content":")" << index << ' ';
        writeRepeated(out, 'p', 63 * MiB);
        out << R"("}})" "\n";
        history.push_back(historyLine(id, index));
    }
    writeHistory(home / ".claude", history);
}

// As Codex writes a prompt: the event and the response item, each holding the whole text.
void makeCodexPrompts(const fs::path& home) {
    const fs::path folder = home / ".codex" / "sessions" / "2025" / "01" / "01";
    fs::create_directories(folder);
    for (int index = 0; index < 8; ++index) {
        const std::string id = idOf(2, index);
        std::ofstream out(folder / fmt::format("rollout-2025-01-01T10-00-0{}-{}.jsonl", index, id), std::ios::binary);
        out << fmt::format(R"({{"timestamp":"2025-01-01T10:00:00.000Z","type":"session_meta","payload":{{"id":"{}","timestamp":"2025-01-01T10:00:00.000Z","cwd":"/work/project","cli_version":"0.40.0","source":"cli"}}}})" "\n",
                           id);
        out << R"({"timestamp":"2025-01-01T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")";
        writeRepeated(out, 'c', 63 * MiB);
        out << R"("}]}})" "\n";
        out << R"({"timestamp":"2025-01-01T10:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":")";
        writeRepeated(out, 'c', 63 * MiB);
        out << R"("}})" "\n";
    }
}

void makeManyPrompts(const fs::path& home) {
    const std::string id = idOf(1, 7);
    std::ofstream out(claudeFolder(home) / (id + ".jsonl"), std::ios::binary);
    const std::string fill(10'700, 'm');
    const std::string head = claudeLineHead(id, "user");
    for (int prompt = 0; prompt < 206'000; ++prompt) {
        out << head << R"("message":{"role":"user","content":")" << prompt << ' ' << fill << R"("}})" "\n";
    }
    writeHistory(home / ".claude", {historyLine(id, 0)});
}

// 40 prompts of the history, each pasting a 16 MiB file: `distinct` of them, in turn.
void makePastes(const fs::path& home, int distinct) {
    const fs::path cache = home / ".claude" / "paste-cache";
    fs::create_directories(cache);
    std::vector<std::string> history;
    for (int file = 0; file < distinct; ++file) {
        std::ofstream out(cache / fmt::format("{:040x}.txt", file + 1), std::ios::binary);
        out << file << ' ';
        writeRepeated(out, 'v', 16 * MiB);
    }
    for (int index = 0; index < 40; ++index) {
        const std::string pasted = fmt::format(R"({{"1":{{"id":1,"type":"text","contentHash":"{:040x}"}}}})", index % distinct + 1);
        history.push_back(historyLine(idOf(3, index), index, pasted));
    }
    claudeFolder(home);
    writeHistory(home / ".claude", history);
}

struct Case {
    std::string name;
    std::string description;
    std::function<void(const fs::path&)> make;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"reply", "a reply of one 1 GiB line", makeHugeReply},
        {"claude", "eight 63 MiB Claude Code prompts", makeClaudePrompts},
        {"codex", "eight 63 MiB Codex prompts", makeCodexPrompts},
        {"many", "206,000 prompts of 10.9 KB in one transcript (2.24 GB)", makeManyPrompts},
        {"pastes", "40 prompts pasting 40 different 16 MiB files", [](const fs::path& home) { makePastes(home, 40); }},
        {"paste", "40 prompts pasting one 16 MiB file", [](const fs::path& home) { makePastes(home, 1); }},
    };
    return all;
}

std::shared_ptr<ProjectResolver> resolver() {
    const auto files = std::make_shared<SystemFileSystem>();
    const auto git = ExecutableSearch::candidates("git", processEnvironment(), *files);
    return std::make_shared<ProjectResolver>(
        std::make_shared<SystemCommandRunner>(500ms), files,
        GitCommands(git.empty() ? std::nullopt : std::optional<fs::path>(git.front()), {}, processEnvironment()));
}

// The first indexing of `home` into a fresh database beside it; the sessions listed after.
std::size_t indexFirst(const fs::path& home) {
    const auto watching = std::make_shared<SystemFileWatcher>(300ms);
    ProviderContext context({{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}, asFolderPath(home), std::nullopt,
                            std::make_shared<SystemFileSystem>(), watching, std::make_shared<SystemCommandRunner>(500ms),
                            std::make_shared<SystemProcessInspector>(), std::make_shared<SystemWallClock>(),
                            ProcessDomain::thisComputer());
    const auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(home / "kestrow.sqlite"),
                                                            std::make_shared<SystemWallClock>());
    const auto indexer = Indexer::makeForProviders(store, InstalledProviders::all(context, {}), watching,
                                                   std::make_shared<SystemFileSystem>(), resolver(),
                                                   std::make_shared<SystemProcessInspector>(),
                                                   std::make_shared<SystemContinuousClock>());
    indexer->start();
    indexer->settle();
    const std::size_t listed = store->sessions(SessionFilter{.includeUnlisted = true}).size();
    indexer->stopAndSettle();
    return listed;
}

bool isChosen(const std::string& name) {
    const char* chosen = std::getenv("KESTROW_FIRST_INDEXING_BENCH_CASES");
    if (!chosen || name == "reply") return true;
    const std::string list = std::string(",") + chosen + ",";
    return list.find("," + name + ",") != std::string::npos;
}

struct Measured {
    std::uint64_t peakKilobytes = 0;
    std::size_t listed = 0;
    double seconds = 0;
};

// Indexes the home in a child process of this program; its peak resident memory.
Measured measureInChild(const std::string& self, const fs::path& home) {
    const fs::path result = home / "measured.txt";
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("no process could be started");
    if (child == 0) {
        ::execl(self.c_str(), self.c_str(), "--index", home.c_str(), result.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the indexing of " + home.string() + " failed");
    Measured measured;
    std::ifstream(result) >> measured.peakKilobytes >> measured.listed >> measured.seconds;
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--index") {
        const auto started = std::chrono::steady_clock::now();
        const std::size_t listed = indexFirst(argv[2]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::ofstream(argv[3]) << kestrow::bench::residentKilobytes("VmHWM:") << ' ' << listed << ' ' << seconds << '\n';
        return 0;
    }
    const fs::path run = fs::temp_directory_path() / fmt::format("kestrow-first-indexing-memory-{}", ::getpid());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::optional<std::uint64_t> floor;
    int status = 0;
    for (const auto& each : cases()) {
        if (!isChosen(each.name)) continue;
        const fs::path home = run / each.name;
        fs::create_directories(home);
        try {
            each.make(home);
            const Measured measured = measureInChild(self, home);
            if (!floor) floor = measured.peakKilobytes;
            std::printf("%-58s peak %5.0f MB, %4.2fx the 1 GiB line's; %zu sessions listed, %.1f s\n",
                        each.description.c_str(), double(measured.peakKilobytes) / 1024,
                        double(measured.peakKilobytes) / double(*floor), measured.listed, measured.seconds);
            std::fflush(stdout);
        } catch (const std::exception& error) {
            std::printf("%s: %s\n", each.description.c_str(), error.what());
            status = 1;
        }
        fs::remove_all(home);
    }
    fs::remove_all(run);
    return status;
}
