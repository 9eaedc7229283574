// Reading Claude Code's files through the provider: a bootstrap pass over the history and a
// discovery pass that reads every transcript of a generated corpus (2,000 transcripts of about
// 200 KB), beside a bare read of the same files with a JSON parse of every line, the two
// interleaved over five rounds in one run. Both report bytes per second of transcript read; the
// last entry gives the provider's time as a multiple of the bare read's.

#include "bench/BareReadBaseline.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/IndexPass.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeDiscovery.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrow;

// Transcript i belongs to project i % 40, so each project folder ends up with 50 transcripts.
constexpr int transcriptCount = 2000;
// A floor, not an exact size: transcript() stops after the first whole turn that reaches these
// 204,800 bytes.
constexpr std::size_t transcriptSize = 200 * 1024;
constexpr int projectCount = 40;

// Stands still at 2025-03-01 10:00 UTC, later than the February 2025 timestamps written into the
// corpus, so the time this clock gives the provider is the same in each round.
class FixedClock final : public WallClock {
public:
    Date now() const override { return dateFromSecondsSince1970(1'740'823'200); }
};

// The same index gives the same ID on each call, which ties a transcript's file name, its lines
// and its history entries together. Index 1 gives 00000001-0000-4000-8000-000000001eef.
std::string sessionID(int index) {
    return fmt::format("{:08x}-0000-4000-8000-{:012x}", index, index * 7919);
}

// The result is pasted between JSON quotes as it is, so the vocabulary must hold text that is
// already escaped; a bare quote or newline would break the transcript line. Whole words are added
// until the length is reached, so asking for 200 gives 200 to 216 bytes.
std::string words(std::mt19937& random, std::size_t length) {
    static const std::vector<std::string> vocabulary{"the", "function", "returns", "a", "value", "when", "called", "with",
                                                     "\\\"quoted\\\"", "path/to/file.cpp", "line\\n", "and", "then", "é",
                                                     "tests", "pass", "{", "}", "error:", "42"};
    std::string text;
    while (text.size() < length) {
        text += vocabulary[random() % vocabulary.size()];
        text += ' ';
    }
    return text;
}

// Lines shaped like the agent's own: prompts, replies with text and tool calls, tool results
// carrying file contents, and progress records.
std::string transcript(int index, const std::string& cwd, std::mt19937& random) {
    const std::string id = sessionID(index);
    std::string text;
    int turn = 0;
    while (text.size() < transcriptSize) {
        // Turns are one second apart and the day stays within 1 to 27: index 30, turn 61 gives
        // 2025-02-04T00:01:01.061Z.
        const std::string stamp = fmt::format("2025-02-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + index % 27, turn / 3600 % 24,
                                              turn / 60 % 60, turn % 60, turn % 1000);
        // Shared by a turn's four lines. The uuid is numbered one above the parentUuid, so each
        // turn's parent is the turn before it.
        const std::string common = fmt::format(
            R"("parentUuid":"{0}-{1}","isSidechain":false,"userType":"external","cwd":"{2}","sessionId":"{0}","version":"2.1.3","gitBranch":"main","uuid":"{0}-{3}","timestamp":"{4}")",
            id, turn, cwd, turn + 1, stamp);
        text += fmt::format(R"({{{},"type":"user","message":{{"role":"user","content":"{}"}}}})" "\n", common, words(random, 200));
        text += fmt::format(
            R"({{{},"type":"assistant","message":{{"id":"msg_{}","type":"message","role":"assistant","model":"model-x","content":[{{"type":"text","text":"{}"}},{{"type":"tool_use","id":"toolu_{}_{}","name":"Read","input":{{"file_path":"{}/src/file{}.cpp"}}}}],"usage":{{"input_tokens":1200,"output_tokens":340}}}}}})" "\n",
            common, turn, words(random, 900), index, turn, cwd, turn);
        // The tool_use_id is built from the same index and turn as the tool call in the line
        // before, so the result pairs with its call.
        text += fmt::format(
            R"({{{},"type":"user","message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"toolu_{}_{}","content":"{}"}}]}},"toolUseResult":{{"type":"text","file":{{"filePath":"{}/src/file{}.cpp","numLines":80}}}}}})" "\n",
            common, index, turn, words(random, 2400), cwd, turn);
        text += fmt::format(R"({{{},"type":"progress","data":{{"message":"{}"}}}})" "\n", common, words(random, 120));
        ++turn;
    }
    return text;
}

struct Corpus {
    std::filesystem::path root;
    std::vector<std::filesystem::path> transcripts;
    std::uint64_t transcriptBytes = 0;

    Corpus() {
        // The process ID keeps two runs at the same time from writing to, or removing, each
        // other's folder.
        root = std::filesystem::temp_directory_path() / fmt::format("kestrow-read-bench-{}", ::getpid());
        // One generator with a fixed seed feeds the whole loop, so each run gets the same text,
        // and drawing more or fewer words for one transcript changes those after it.
        std::mt19937 random(7);
        std::string history;
        for (int i = 0; i < transcriptCount; ++i) {
            const std::string cwd = fmt::format("/work/project-{:02}", i % projectCount);
            // The folder name is cwd with its slashes turned into dashes, so the two must change
            // together: transcript 43 has /work/project-03 and -work-project-03.
            const auto folder = root / "projects" / fmt::format("-work-project-{:02}", i % projectCount);
            std::filesystem::create_directories(folder);
            const auto path = folder / (sessionID(i) + ".jsonl");
            const std::string contents = transcript(i, cwd, random);
            std::ofstream(path, std::ios::binary) << contents;
            transcripts.push_back(path);
            // The history's bytes are left out, since the reported rate is per byte of transcript.
            transcriptBytes += contents.size();
            for (int prompt = 0; prompt < 5; ++prompt) {
                history += fmt::format(R"({{"display":"{}","pastedContents":{{}},"timestamp":{},"project":"{}","sessionId":"{}"}})" "\n",
                                       words(random, 80), 1'738'400'000'000LL + i * 60'000LL + prompt, cwd, sessionID(i));
            }
        }
        std::ofstream(root / "history.jsonl", std::ios::binary) << history;
    }

    ~Corpus() { std::filesystem::remove_all(root); }
};

// Generated on the first call and shared by both readings, then removed from disk when the program
// exits normally.
Corpus& corpus() {
    static Corpus shared;
    return shared;
}

std::map<std::string, double> bareReading() {
    return {{"lines", static_cast<double>(bench::bareReadAndParse(corpus().transcripts))}};
}

std::map<std::string, double> providerReading() {
    const Corpus& files = corpus();
    ProviderContext context({}, files.root.parent_path(), std::nullopt, std::make_shared<SystemFileSystem>(), nullptr, nullptr,
                            nullptr, std::make_shared<FixedClock>(), ProcessDomain::thisComputer());
    const ClaudeDiscovery discovery(context, asFolderPath(files.root));
    IndexPass pass;
    const DiscoveryBatch bootstrap = discovery.bootstrap(std::nullopt, pass);
    // A watermark before every transcript: the one discovery pass reads them all.
    const IndexCursor before{.watermark = dateFromSecondsSince1970(0), .state = bootstrap.cursor.state};
    // Bootstrap has to come first, because the cursor carries its state into this call.
    const DiscoveryBatch discovered = discovery.discover(before, {}, pass);
    benchmark::DoNotOptimize(discovered.chunks.data());
    // A plain sum: a session that both passes report counts twice.
    return {{"sessions", static_cast<double>(bootstrap.sessions.size() + discovered.sessions.size())}};
}

// Initialising this constant is what registers the pair, before main runs. The byte count goes in
// as a lambda, so evaluating the arguments does not generate the corpus.
[[maybe_unused]] const int registered = [] {
    bench::registerInterleaved({"bareReadAndParse", bareReading}, {"providerBootstrapAndDiscovery", providerReading},
                               [] { return corpus().transcriptBytes; });
    return 0;
}();

}  // namespace
