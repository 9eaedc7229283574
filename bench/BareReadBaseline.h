#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrow::bench {

// The limit a provider's reading is measured against: every file read whole and every line
// parsed by nlohmann, with nothing else done.
inline void bareReadAndParse(benchmark::State& state, const std::vector<std::filesystem::path>& files,
                             std::uint64_t totalBytes) {
    SystemFileSystem fileSystem;
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const auto& path : files) {
            const Bytes bytes = fileSystem.read(path);
            for (const Bytes& line : splitLines(bytes)) {
                auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
                parsed += json.is_discarded() ? 0 : 1;
            }
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

}  // namespace kestrow::bench
