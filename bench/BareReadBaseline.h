#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrow::bench {

// The limit a provider's reading is measured against: every file read whole and every line
// parsed by nlohmann, with nothing else done. Answers the lines parsed.
inline std::size_t bareReadAndParse(const std::vector<std::filesystem::path>& files) {
    SystemFileSystem fileSystem;
    std::size_t parsed = 0;
    for (const auto& path : files) {
        const Bytes bytes = fileSystem.read(path);
        for (const Bytes& line : splitLines(bytes)) {
            auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
            parsed += json.is_discarded() ? 0 : 1;
        }
    }
    return parsed;
}

// One reading measured against another: a pass over the same bytes, with the counters it
// reports.
struct Reading {
    std::string name;
    std::function<std::map<std::string, double>()> pass;
};

// Registers `rounds` rounds of the baseline and the subject, one right after the other in each
// round, so that both meet the same load of the machine; then an entry that reports the
// subject's time as a multiple of the baseline's, the median over the rounds. `prepare` runs
// before the first round is timed (it makes the corpus).
inline void registerInterleaved(const Reading& baseline, const Reading& subject, std::function<std::uint64_t()> prepare,
                                int rounds = 5) {
    struct Times {
        std::vector<double> baseline, subject;
    };
    const auto times = std::make_shared<Times>();
    const auto bytes = std::make_shared<std::uint64_t>(0);
    for (int round = 1; round <= rounds; ++round) {
        for (const bool isSubject : {false, true}) {
            const Reading& reading = isSubject ? subject : baseline;
            benchmark::RegisterBenchmark(
                (reading.name + "/round:" + std::to_string(round)).c_str(),
                [reading, isSubject, times, bytes, prepare](benchmark::State& state) {
                    if (*bytes == 0) *bytes = prepare();
                    std::map<std::string, double> counters;
                    for (auto _ : state) {
                        const auto start = std::chrono::steady_clock::now();
                        counters = reading.pass();
                        const double seconds =
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        (isSubject ? times->subject : times->baseline).push_back(seconds);
                    }
                    for (const auto& [name, value] : counters) state.counters[name] = value;
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * *bytes));
                })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark((subject.name + "/againstBaseline").c_str(), [times](benchmark::State& state) {
        const auto median = [](std::vector<double> values) {
            if (values.empty()) return 0.0;
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::vector<double> ratios;
        for (std::size_t index = 0; index < std::min(times->baseline.size(), times->subject.size()); ++index) {
            ratios.push_back(times->subject[index] / times->baseline[index]);
        }
        for (auto _ : state) benchmark::DoNotOptimize(ratios.data());
        state.counters["medianRatio"] = median(ratios);
        state.counters["baselineMs"] = 1000 * median(times->baseline);
        state.counters["subjectMs"] = 1000 * median(times->subject);
    })->Iterations(1);
}

}  // namespace kestrow::bench
