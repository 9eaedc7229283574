// Reading Codex's files through the provider: a bootstrap pass that reads every rollout's header
// and a discovery pass that reads every rollout whole, over a generated corpus (2,000 rollouts of
// about 200 KB in dated folders, with a thread-name index), beside a bare read of the same files
// with a JSON parse of every line, the two interleaved over five rounds in one run. Both report
// bytes per second of rollout read; an entry gives the provider's time as a multiple of the bare
// read's. A last figure is the live-turn cache's first look at every rollout.

#include "bench/BareReadBaseline.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/IndexPass.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrow;

constexpr int rolloutCount = 2000;
constexpr std::size_t rolloutSize = 200 * 1024;

class FixedClock final : public WallClock {
public:
    Date now() const override { return dateFromSecondsSince1970(1'740'823'200); }
};

std::string threadID(int index) { return fmt::format("0195{:04x}-0000-7000-8000-{:012x}", index % 0xffff, index * 7919); }

std::string words(std::mt19937& random, std::size_t length) {
    static const std::vector<std::string> vocabulary{"the", "function", "returns", "a", "value", "when", "called", "with",
                                                     "\\\"quoted\\\"", "path/to/file.rs", "line\\n", "and", "then", "é",
                                                     "tests", "pass", "{", "}", "error:", "42"};
    std::string text;
    while (text.size() < length) {
        text += vocabulary[random() % vocabulary.size()];
        text += ' ';
    }
    return text;
}

// Lines shaped like Codex's own: the header, turn contexts and turn events, the person's prompts
// as events and as response items, reasoning, shell calls with large outputs, replies and token
// counts with rate limits.
std::string rollout(int index, std::mt19937& random) {
    const std::string id = threadID(index);
    const std::string cwd = fmt::format("/work/project-{:02}", index % 40);
    std::string text = fmt::format(
        R"({{"timestamp":"2025-02-01T10:00:00.000Z","type":"session_meta","payload":{{"id":"{}","timestamp":"2025-02-01T10:00:00.000Z","cwd":"{}","cli_version":"0.40.0","notes":null,"source":"cli","extra":{{"branch":"main"}}}}}})"
        "\n",
        id, cwd);
    int turn = 0;
    while (text.size() < rolloutSize) {
        const std::string stamp = fmt::format("2025-02-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + index % 27, turn / 3600 % 24,
                                              turn / 60 % 60, turn % 60, turn % 1000);
        const std::string prompt = words(random, 200);
        text += fmt::format(
            R"({{"timestamp":"{}","type":"turn_context","payload":{{"cwd":"{}","approval_policy":"ask","limits":{{"mode":"folder"}},"model":"model-x","summary":"auto"}}}})" "\n",
            stamp, cwd);
        text += fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"task_started","window":272000}}}})" "\n", stamp);
        text += fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"user_message","message":"{}","attachments":[]}}}})" "\n",
                            stamp, prompt);
        text += fmt::format(
            R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"{}"}}]}}}})" "\n",
            stamp, prompt);
        text += fmt::format(
            R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"reasoning","notes":[{{"type":"note","text":"{}"}}],"content":null,"opaque":"{}"}}}})" "\n",
            stamp, words(random, 300), std::string(400, 'Q'));
        text += fmt::format(
            R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"function_call","name":"shell","arguments":"{{\"command\":[\"rg\",\"-n\",\"parse\"]}}","call_id":"call_{}_{}"}}}})" "\n",
            stamp, index, turn);
        text += fmt::format(
            R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"function_call_output","call_id":"call_{}_{}","output":"{}"}}}})" "\n",
            stamp, index, turn, words(random, 2400));
        text += fmt::format(
            R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{},"cached_input_tokens":800,"output_tokens":340,"reasoning_output_tokens":120,"all_tokens":2000}},"window":272000}},"rate_limits":{{"limit_id":"codex","primary":{{"used_percent":12.5,"window_minutes":300,"resets_at":1738400000}},"secondary":{{"used_percent":41.0,"window_minutes":10080,"resets_at":1738900000}},"plan_type":"plus"}}}}}})" "\n",
            stamp, 1200 + turn);
        text += fmt::format(
            R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}]}}}})" "\n",
            stamp, words(random, 900));
        text += fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"task_complete","summary":"done"}}}})" "\n", stamp);
        ++turn;
    }
    return text;
}

struct Corpus {
    std::filesystem::path root;
    std::vector<std::filesystem::path> rollouts;
    std::uint64_t rolloutBytes = 0;

    Corpus() {
        root = std::filesystem::temp_directory_path() / fmt::format("kestrow-codex-read-bench-{}", ::getpid());
        std::mt19937 random(7);
        std::string index;
        for (int i = 0; i < rolloutCount; ++i) {
            const auto folder = root / "sessions" / "2025" / "02" / fmt::format("{:02}", 1 + i % 27);
            std::filesystem::create_directories(folder);
            const auto path = folder / fmt::format("rollout-2025-02-{:02}T10-00-00-{}.jsonl", 1 + i % 27, threadID(i));
            const std::string contents = rollout(i, random);
            std::ofstream(path, std::ios::binary) << contents;
            rollouts.push_back(path);
            rolloutBytes += contents.size();
            if (i % 3 == 0) {
                index += fmt::format(R"({{"id":"{}","thread_name":"{}","updated_at":"2025-02-01T10:00:00Z"}})" "\n", threadID(i),
                                     words(random, 30));
            }
        }
        std::ofstream(root / "session_index.jsonl", std::ios::binary) << index;
    }

    ~Corpus() { std::filesystem::remove_all(root); }
};

Corpus& corpus() {
    static Corpus shared;
    return shared;
}

CodexProvider provider(const Corpus& files) {
    return CodexProvider(ProviderContext({{"CODEX_HOME", files.root.string()}}, files.root.parent_path(), std::nullopt,
                                         std::make_shared<SystemFileSystem>(), nullptr, nullptr, nullptr,
                                         std::make_shared<FixedClock>(), ProcessDomain::thisComputer()));
}

std::map<std::string, double> bareReading() {
    return {{"lines", static_cast<double>(bench::bareReadAndParse(corpus().rollouts))}};
}

std::map<std::string, double> providerReading() {
    const Corpus& files = corpus();
    const CodexProvider codex = provider(files);
    IndexPass pass;
    const DiscoveryBatch bootstrap = codex.bootstrap(std::nullopt, pass);
    // A watermark before every rollout: the one discovery pass reads them all.
    const IndexCursor before{.watermark = dateFromSecondsSince1970(0), .state = bootstrap.cursor.state};
    const DiscoveryBatch discovered = codex.discover(before, {}, pass);
    std::size_t prompts = 0;
    for (const auto& chunk : discovered.chunks) {
        for (const auto& [key, queries] : chunk.queries) prompts += queries.size();
    }
    benchmark::DoNotOptimize(discovered.chunks.data());
    return {{"sessions", static_cast<double>(bootstrap.sessions.size() + discovered.sessions.size())},
            {"prompts", static_cast<double>(prompts)}};
}

[[maybe_unused]] const int registered = [] {
    bench::registerInterleaved({"bareReadAndParse", bareReading}, {"providerBootstrapAndDiscovery", providerReading},
                               [] { return corpus().rolloutBytes; });
    return 0;
}();

// The survey's first look at a live rollout: its head and the tail back to the latest turn event.
void turnCacheFirstLook(benchmark::State& state) {
    const Corpus& files = corpus();
    SystemFileSystem fileSystem;
    for (auto _ : state) {
        CodexTurnCache cache;
        std::size_t known = 0;
        for (const auto& path : files.rollouts) known += cache.turn(path, fileSystem) ? 1 : 0;
        benchmark::DoNotOptimize(known);
    }
    state.counters["rollouts"] = static_cast<double>(files.rollouts.size());
}

BENCHMARK(turnCacheFirstLook)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
