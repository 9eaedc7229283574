#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

// Every value under `value` visited by simdjson's on-demand parser: strings unescaped, numbers
// and literals read. False at the first fault.
inline bool visitEveryValue(simdjson::ondemand::value value) {
    namespace od = simdjson::ondemand;
    od::json_type type{};
    if (value.type().get(type)) return false;
    switch (type) {
    case od::json_type::object: {
        od::object object;
        if (value.get_object().get(object)) return false;
        for (auto element : object) {
            od::field field;
            std::string_view key;
            if (std::move(element).get(field) || field.unescaped_key().get(key) || !visitEveryValue(field.value())) {
                return false;
            }
        }
        return true;
    }
    case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array)) return false;
        for (auto element : array) {
            od::value item;
            if (std::move(element).get(item) || !visitEveryValue(item)) return false;
        }
        return true;
    }
    case od::json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case od::json_type::number: {
        double number = 0;
        return !value.get_double().get(number);
    }
    case od::json_type::boolean: {
        bool truth = false;
        return !value.get_bool().get(truth);
    }
    case od::json_type::null: {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

// The floor of a modern parser: every file read whole, copied once into a padded buffer, and
// every line walked in place by simdjson's on-demand parser with every value visited. Answers
// the lines walked.
inline std::size_t bareReadAndWalk(const std::vector<std::filesystem::path>& files) {
    SystemFileSystem fileSystem;
    simdjson::ondemand::parser parser;
    std::vector<char> padded;
    std::size_t walked = 0;
    for (const auto& path : files) {
        const Bytes bytes = fileSystem.read(path);
        padded.resize(bytes.size() + simdjson::SIMDJSON_PADDING);
        if (!bytes.empty()) std::memcpy(padded.data(), bytes.data(), bytes.size());
        for (std::size_t start = 0; start < bytes.size();) {
            const char* begin = padded.data() + start;
            const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', bytes.size() - start));
            const std::size_t length = feed ? static_cast<std::size_t>(feed - begin) : bytes.size() - start;
            if (length > 0) {
                simdjson::ondemand::document document;
                simdjson::ondemand::value root;
                if (!parser.iterate(begin, length, padded.size() - start).get(document) &&
                    !document.get_value().get(root) && visitEveryValue(root)) {
                    ++walked;
                }
            }
            start += length + 1;
        }
    }
    return walked;
}

// One reading measured against another: a pass over the same bytes, with the counters it
// reports.
struct Reading {
    std::string name;
    std::function<std::map<std::string, double>()> pass;
};

// A pass that times itself (leaving out what it does before and after the part measured)
// answers its seconds under this counter.
inline constexpr const char* timedSecondsCounter = "timedSeconds";
// A pass that measures the processor time it took answers it under this counter.
inline constexpr const char* cpuSecondsCounter = "cpuSeconds";

// Registers `rounds` rounds of the baselines and the subject, one right after the other in each
// round, so that all meet the same load of the machine; then an entry that reports the subject's
// throughput as a share of each baseline's ("shareOf<name>", the baseline's time over the
// subject's), the median over the rounds; where both passes answer their processor time under
// `cpuSecondsCounter`, also the subject's processor time as a multiple of the baseline's
// ("cpuOver<name>", the median of the rounds' ratios). `prepare` runs before the first round is
// timed; `beforeSubject` before each of the subject's passes, untimed (to let go of the last one's work).
inline void registerShares(const std::vector<Reading>& baselines, const Reading& subject,
                           std::function<std::uint64_t()> prepare, std::function<void()> beforeSubject = {},
                           int rounds = 5) {
    struct Times {
        std::vector<std::vector<double>> baselines;
        std::vector<double> subject;
        // Processor seconds by round, where the pass said them.
        std::vector<std::map<int, double>> baselineCpu;
        std::map<int, double> subjectCpu;
    };
    const auto times = std::make_shared<Times>();
    times->baselines.resize(baselines.size());
    times->baselineCpu.resize(baselines.size());
    const auto bytes = std::make_shared<std::uint64_t>(0);
    for (int round = 1; round <= rounds; ++round) {
        for (std::size_t which = 0; which <= baselines.size(); ++which) {
            const bool isSubject = which == baselines.size();
            const Reading& reading = isSubject ? subject : baselines[which];
            benchmark::RegisterBenchmark(
                (reading.name + "/round:" + std::to_string(round)).c_str(),
                [reading, isSubject, which, round, times, bytes, prepare, beforeSubject](benchmark::State& state) {
                    if (*bytes == 0) *bytes = prepare();
                    std::map<std::string, double> counters;
                    for (auto _ : state) {
                        if (isSubject && beforeSubject) {
                            state.PauseTiming();
                            beforeSubject();
                            state.ResumeTiming();
                        }
                        const auto start = std::chrono::steady_clock::now();
                        counters = reading.pass();
                        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        if (const auto timed = counters.find(timedSecondsCounter); timed != counters.end()) {
                            seconds = timed->second;
                        }
                        (isSubject ? times->subject : times->baselines[which]).push_back(seconds);
                        if (const auto cpu = counters.find(cpuSecondsCounter); cpu != counters.end()) {
                            (isSubject ? times->subjectCpu : times->baselineCpu[which])[round] = cpu->second;
                        }
                    }
                    for (const auto& [name, value] : counters) state.counters[name] = value;
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * *bytes));
                })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseRealTime();
        }
    }
    std::vector<std::string> names;
    for (const auto& baseline : baselines) names.push_back(baseline.name);
    benchmark::RegisterBenchmark((subject.name + "/shares").c_str(), [times, names, bytes](benchmark::State& state) {
        const auto median = [](std::vector<double> values) {
            if (values.empty()) return 0.0;
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        for (auto _ : state) benchmark::DoNotOptimize(times.get());
        for (std::size_t which = 0; which < names.size(); ++which) {
            std::vector<double> shares;
            const auto& baseline = times->baselines[which];
            for (std::size_t round = 0; round < std::min(baseline.size(), times->subject.size()); ++round) {
                shares.push_back(baseline[round] / times->subject[round]);
            }
            state.counters["shareOf_" + names[which]] = median(shares);
            std::vector<double> cpuRatios;
            for (const auto& [round, cpu] : times->baselineCpu[which]) {
                if (const auto subject = times->subjectCpu.find(round); subject != times->subjectCpu.end() && cpu > 0) {
                    cpuRatios.push_back(subject->second / cpu);
                }
            }
            if (!cpuRatios.empty()) state.counters["cpuOver_" + names[which]] = median(cpuRatios);
            state.counters[names[which] + "_MBps"] = static_cast<double>(*bytes) / 1e6 / median(baseline);
        }
        state.counters["subject_MBps"] = static_cast<double>(*bytes) / 1e6 / median(times->subject);
    })->Iterations(1);
}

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
                        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        if (const auto timed = counters.find(timedSecondsCounter); timed != counters.end()) {
                            seconds = timed->second;
                        }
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
