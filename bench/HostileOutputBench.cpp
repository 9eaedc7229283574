// The emulator on output that asks much of it per byte: 1 MB of one sequence repeated, fed in
// 4 KiB reads as a pseudo-terminal delivers it, on a 100 × 40 screen. No output of a program
// may take the emulator seconds.

#include "KestrowTerminal/TerminalEmulator.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t totalBytes = 1024 * 1024;
constexpr std::size_t readSize = 4096;

const char* const workloads[] = {
    "\x1b#8",                 // DECALN alone
    "\x1b#8x",                // DECALN with a character between
    "\x1b[1\"q\x1b#8",        // DECALN with protected characters on
    "\x1b#8\x1b[2J",          // DECALN, then a full erase
    "\x1b#8\n",               // DECALN, then a line feed (at the bottom, once the cursor is there)
    "\x1b" "c",               // RIS
    "\x1b[?1049h\x1b[?1049l", // the alternate screen, in and out
    "\x1b[2J",                // a full erase
};

std::string repeated(std::string_view unit) {
    std::string out;
    out.reserve(totalBytes + unit.size());
    while (out.size() < totalBytes) out += unit;
    return out;
}

void hostileOutput(benchmark::State& state) {
    const std::string output = repeated(workloads[state.range(0)]);
    for (auto _ : state) {
        kestrow::TerminalEmulator terminal(100, 40, 1000);
        for (std::size_t at = 0; at < output.size(); at += readSize) {
            terminal.write(std::string_view(output).substr(at, readSize));
        }
        benchmark::DoNotOptimize(terminal.changeCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(output.size()) * state.iterations());
}

}  // namespace

BENCHMARK(hostileOutput)
    ->DenseRange(0, static_cast<int>(std::size(workloads)) - 1)
    ->ArgNames({"workload"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
