// Reading eight transcripts that each hold a line just under the per-line bound, as the first
// indexing reads them (several files at once): the peak resident memory of Claude Code's
// discovery over them, and of the bare line reading with a parse of each line, once with the
// readers sharing the long-line budget and once with each holding its own line (no shared bound).
// Then the prompts such a home keeps: eight transcripts of one 63 MiB prompt each, and one
// transcript of 206,000 prompts of 10 KB (2.15 GB), each discovered page by page to its end as
// the first indexing does, every page let go once it is taken (as once it is written).

#include "bench/ResidentMemory.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/IndexPass.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeDiscovery.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "KestrowProviders/Kit/LongLineBudget.h"
#include "KestrowProviders/Kit/ProviderContext.h"
#include "KestrowProviders/Kit/ReadInParallel.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace kestrow;

constexpr int transcriptCount = 8;
// Just under the bound: each line is read, none skipped.
constexpr std::size_t longLineBytes = JSONLFileTunables::mostLineBytes - 4096;

class FixedClock final : public WallClock {
public:
    Date now() const override { return dateFromSecondsSince1970(1'740'823'200); }
};

std::string sessionID(int index) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", index, index * 7919); }

using kestrow::bench::residentKilobytes;
using kestrow::bench::resetPeak;

struct Corpus {
    std::filesystem::path root = std::filesystem::temp_directory_path() / fmt::format("kestrow-long-line-bench-{}", ::getpid());
    std::vector<std::filesystem::path> transcripts;

    Corpus() {
        const auto folder = root / "projects" / "-work-project";
        std::filesystem::create_directories(folder);
        std::string history;
        for (int index = 0; index < transcriptCount; ++index) {
            const std::string id = sessionID(index);
            const std::string common = fmt::format(
                R"("cwd":"/work/project","sessionId":"{}","version":"2.1.3","timestamp":"2025-02-01T10:00:0{}.000Z")", id, index);
            const auto path = folder / (id + ".jsonl");
            std::ofstream out(path, std::ios::binary);
            out << fmt::format(R"({{{},"type":"user","uuid":"u{}","message":{{"role":"user","content":"read the log"}}}})" "\n",
                               common, index);
            const std::string head = fmt::format(
                R"({{{},"type":"user","uuid":"r{}","message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"t{}","content":")",
                common, index, index);
            const std::string tail = R"("}]}})";
            out << head << std::string(longLineBytes - head.size() - tail.size(), 'x') << tail << "\n";
            out << fmt::format(R"({{{},"type":"user","uuid":"v{}","message":{{"role":"user","content":"and then?"}}}})" "\n",
                               common, index);
            transcripts.push_back(path);
            history += fmt::format(R"({{"display":"read the log","pastedContents":{{}},"timestamp":{},"project":"/work/project","sessionId":"{}"}})" "\n",
                                   1'738'400'000'000LL + index, id);
        }
        std::ofstream(root / "history.jsonl", std::ios::binary) << history;
    }
    ~Corpus() { std::filesystem::remove_all(root); }
};

// Peak resident kilobytes above the resident size before `work`.
template <class Work>
std::uint64_t peakAbove(Work&& work) {
    const std::uint64_t base = residentKilobytes("VmRSS:");
    resetPeak();
    work();
    const std::uint64_t peak = residentKilobytes("VmHWM:");
    return peak > base ? peak - base : 0;
}

void discover(const Corpus& corpus) {
    ProviderContext context({}, corpus.root.parent_path(), std::nullopt, std::make_shared<SystemFileSystem>(), nullptr,
                            nullptr, nullptr, std::make_shared<FixedClock>(), ProcessDomain::thisComputer());
    const ClaudeDiscovery discovery(context, asFolderPath(corpus.root));
    IndexPass pass;
    const DiscoveryBatch bootstrap = discovery.bootstrap(std::nullopt, pass);
    const IndexCursor before{.watermark = dateFromSecondsSince1970(0), .state = bootstrap.cursor.state};
    const DiscoveryBatch discovered = discovery.discover(before, {}, pass);
    if (discovered.sessions.size() + bootstrap.sessions.size() < transcriptCount) fmt::print("not every session was read\n");
}

// Each line read and parsed (a padded copy, as the reader's parser takes it) on the threads the
// first indexing reads with.
void readAndParse(const Corpus& corpus, LongLineBudget& budget) {
    SystemFileSystem fileSystem;
    readInParallel<std::size_t>(corpus.transcripts.size(), "long-line-bench", [&](std::size_t index) {
        const JSONLFile file(corpus.transcripts[index], fileSystem, JSONLFileTunables::mostLineBytes, budget);
        simdjson::ondemand::parser parser;
        std::size_t fields = 0;
        file.read(std::nullopt, [&](std::string_view line) {
            const simdjson::padded_string padded(line);
            simdjson::ondemand::document document;
            std::string_view type;
            if (!parser.iterate(padded).get(document) && !document["type"].get_string().get(type)) ++fields;
        });
        return fields;
    });
}

// A Claude Code home of `files` transcripts under one folder, each of `prompts` user prompts of
// `promptBytes` bytes, with the history naming each.
struct PromptHome {
    std::filesystem::path root;

    PromptHome(const char* name, int files, int prompts, std::size_t promptBytes)
        : root(std::filesystem::temp_directory_path() / fmt::format("kestrow-{}-{}", name, ::getpid())) {
        const auto folder = root / "projects" / "-work-project";
        std::filesystem::create_directories(folder);
        std::ofstream history(root / "history.jsonl", std::ios::binary);
        const std::string fill(promptBytes, 'p');
        for (int index = 0; index < files; ++index) {
            const std::string id = sessionID(100 + index);
            std::ofstream out(folder / (id + ".jsonl"), std::ios::binary);
            for (int prompt = 0; prompt < prompts; ++prompt) {
                out << fmt::format(R"({{"cwd":"/work/project","sessionId":"{}","version":"2.1.3","timestamp":"2025-02-01T10:00:00.000Z",)"
                                   R"("type":"user","message":{{"role":"user","content":"{} {}"}}}})" "\n",
                                   id, prompt, fill);
            }
            history << fmt::format(R"({{"display":"a","pastedContents":{{}},"timestamp":{},"project":"/work/project","sessionId":"{}"}})" "\n",
                                   1'738'400'000'000LL + index, id);
        }
    }
    ~PromptHome() { std::filesystem::remove_all(root); }
};

// Discovers the home page by page to its end; the prompts read.
std::size_t discoverAll(const PromptHome& home) {
    ProviderContext context({}, home.root.parent_path(), std::nullopt, std::make_shared<SystemFileSystem>(), nullptr,
                            nullptr, nullptr, std::make_shared<FixedClock>(), ProcessDomain::thisComputer());
    const ClaudeDiscovery discovery(context, asFolderPath(home.root));
    IndexPass pass;
    const DiscoveryBatch bootstrap = discovery.bootstrap(std::nullopt, pass);
    IndexCursor cursor{.watermark = dateFromSecondsSince1970(0), .state = bootstrap.cursor.state};
    std::unordered_map<std::string, IngestCursor> sources;
    std::size_t prompts = 0;
    for (bool more = true; more;) {
        const DiscoveryBatch batch = discovery.discover(cursor, sources, pass);
        for (const auto& chunk : batch.chunks) {
            for (const auto& [key, queries] : chunk.queries) prompts += queries.size();
            sources[chunk.source.key] = chunk.cursor;
        }
        cursor = batch.cursor;
        more = batch.hasMore;
    }
    return prompts;
}

}  // namespace

int main() {
    const Corpus corpus;
    LongLineBudget ownLines(std::numeric_limits<std::size_t>::max());
    const std::uint64_t unbounded = peakAbove([&] { readAndParse(corpus, ownLines); });
    const std::uint64_t shared = peakAbove([&] { readAndParse(corpus, LongLineBudget::shared()); });
    const std::uint64_t discovery = peakAbove([&] { discover(corpus); });
    fmt::print("{} transcripts with a line of {} bytes each\n", transcriptCount, longLineBytes);
    fmt::print("read and parsed, each reader holding its own line: peak {} MB above the start\n", unbounded / 1024);
    fmt::print("read and parsed, the readers sharing the long-line budget: peak {} MB above the start\n", shared / 1024);
    fmt::print("Claude Code's discovery (shared budget): peak {} MB above the start\n", discovery / 1024);
    {
        const PromptHome home("big-prompts-bench", transcriptCount, 1, 63 * 1024 * 1024);
        std::size_t prompts = 0;
        const std::uint64_t peak = peakAbove([&] { prompts = discoverAll(home); });
        fmt::print("{} transcripts of one 63 MiB prompt, discovered to their end: {} prompts, peak {} MB above the start\n",
                   transcriptCount, prompts, peak / 1024);
    }
    {
        const PromptHome home("many-prompts-bench", 1, 206'000, 10 * 1024);
        std::size_t prompts = 0;
        const std::uint64_t peak = peakAbove([&] { prompts = discoverAll(home); });
        fmt::print("a transcript of 206,000 prompts of 10 KB, discovered to its end: {} prompts, peak {} MB above the start\n",
                   prompts, peak / 1024);
    }
    return 0;
}
