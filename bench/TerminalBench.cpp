// Throughput of the terminal emulator beside libvterm itself, on the workloads of
// TerminalWorkloads.h (the view under the same flood is TerminalViewBench). The emulator runs
// libvterm's parser and state and keeps the cells itself, so the honest floor is libvterm's
// parser and state fed the same bytes with nothing kept; libvterm's own screen layer is shown
// beside it. The emulator's last screen is checked against the screen libvterm's layer ends on.

#include "KestrowTerminal/TerminalEmulator.h"

#include "TerminalWorkloads.h"

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <time.h>

namespace {

// What the run fails on: a text under its goal, or a screen other than libvterm's.
std::vector<std::string> failures;

// Each row's text with its trailing blanks dropped.
std::vector<std::string> trimmedRows(std::vector<std::string> rowsText) {
    for (auto& row : rowsText) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
    }
    return rowsText;
}

std::vector<std::string> libvtermScreenRows(const std::string& data) {
    VTerm* vterm = vterm_new(rows, columns);
    vterm_set_utf8(vterm, 1);
    VTermScreen* screen = vterm_obtain_screen(vterm);
    vterm_screen_reset(screen, 1);
    feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) { vterm_input_write(vterm, bytes, length); });
    std::vector<std::string> result;
    std::vector<char> buffer(static_cast<std::size_t>(columns) * 8);
    for (int row = 0; row < rows; ++row) {
        const VTermRect rect{row, row + 1, 0, columns};
        const std::size_t length = vterm_screen_get_text(screen, buffer.data(), buffer.size(), rect);
        result.emplace_back(buffer.data(), length);
    }
    vterm_free(vterm);
    return trimmedRows(std::move(result));
}

std::vector<std::string> emulatorScreenRows(const kestrow::TerminalEmulator& terminal) {
    std::vector<std::string> result;
    for (int row = 0; row < terminal.rows(); ++row) {
        std::string text;
        for (const auto& cell : terminal.screenLine(row).cells) {
            const std::string characters = terminal.cellText(cell);
            text += characters.empty() ? " " : characters;
        }
        result.push_back(std::move(text));
    }
    return trimmedRows(std::move(result));
}

// The floor: libvterm's parser and state, which the emulator runs, with no cells kept at all.
void libvtermParserAndState(benchmark::State& state) {
    const auto& data = workload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VTerm* vterm = vterm_new(rows, columns);
        vterm_set_utf8(vterm, 1);
        vterm_state_reset(vterm_obtain_state(vterm), 1);
        feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) { vterm_input_write(vterm, bytes, length); });
        vterm_free(vterm);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

// libvterm's own screen layer keeping cells that nobody reads: another emulator, for scale.
void libvtermScreenLayer(benchmark::State& state) {
    const auto& data = workload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VTerm* vterm = vterm_new(rows, columns);
        vterm_set_utf8(vterm, 1);
        VTermScreen* screen = vterm_obtain_screen(vterm);
        vterm_screen_reset(screen, 1);
        feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) { vterm_input_write(vterm, bytes, length); });
        vterm_free(vterm);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

void emulator(benchmark::State& state) {
    const auto& data = workload(static_cast<int>(state.range(0)));
    std::vector<std::string> screen;
    for (auto _ : state) {
        kestrow::TerminalEmulator terminal(columns, rows, 10000);
        feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) { terminal.write(std::string_view(bytes, length)); });
        benchmark::DoNotOptimize(terminal.changeCount());
        state.PauseTiming();
        screen = emulatorScreenRows(terminal);
        state.ResumeTiming();
    }
    const auto expected = libvtermScreenRows(data);
    if (screen != expected) {
        state.SkipWithError("the emulator ended on another screen than libvterm's");
        failures.push_back(std::string("another screen than libvterm's on the ") + (state.range(0) == 0 ? "ls lines" : "full-screen redraws"));
        return;
    }
    state.counters["screenRowsWithText"] = static_cast<double>(
        std::count_if(screen.begin(), screen.end(), [](const std::string& row) { return !row.empty(); }));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

// The two side by side in each iteration, so that a load on the machine weighs on both alike: the
// emulator's throughput as a share of the floor's, from the processor time each took.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The cells the library writes for the data fed as the benchmarks feed it (a glyph written again
// in its place, for a mark after it, counts once).
double cellsOf(const std::string& data) {
    VTerm* vterm = vterm_new(rows, columns);
    vterm_set_utf8(vterm, 1);
    VTermState* vtermState = vterm_obtain_state(vterm);
    struct Count {
        double cells = 0;
        VTermPos last{-1, -1};
    };
    static VTermStateCallbacks callbacks{};
    callbacks.putglyph = [](VTermGlyphInfo* info, VTermPos position, void* user) {
        auto& count = *static_cast<Count*>(user);
        if (info->chars[1] == 0 || position.row != count.last.row || position.col != count.last.col) ++count.cells;
        count.last = position;
        return 1;
    };
    // Taken as done: without it the library moves the lines through callbacks left unset.
    callbacks.scrollrect = [](VTermRect, int, int, void*) { return 1; };
    Count count;
    vterm_state_set_callbacks(vtermState, &callbacks, &count);
    vterm_state_reset(vtermState, 1);
    feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) { vterm_input_write(vterm, bytes, length); });
    vterm_free(vterm);
    return count.cells;
}

// Text that is not ASCII must run at this share of the floor or better.
constexpr double goalShareOfFloor = 0.9;

void emulatorBesideFloor(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const auto& data = workload(kind);
    std::vector<double> shares;
    std::vector<double> floorSeconds;
    std::vector<double> emulatorSeconds;
    for (auto _ : state) {
        double began = processSeconds();
        VTerm* vterm = vterm_new(rows, columns);
        vterm_set_utf8(vterm, 1);
        vterm_state_reset(vterm_obtain_state(vterm), 1);
        feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) { vterm_input_write(vterm, bytes, length); });
        vterm_free(vterm);
        const double floor = processSeconds() - began;
        began = processSeconds();
        {
            kestrow::TerminalEmulator terminal(columns, rows, 10000);
            feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) { terminal.write(std::string_view(bytes, length)); });
            benchmark::DoNotOptimize(terminal.changeCount());
        }
        const double ours = processSeconds() - began;
        shares.push_back(floor / ours);
        floorSeconds.push_back(floor);
        emulatorSeconds.push_back(ours);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["share_of_floor_median"] = median(shares);
    if (kind >= firstText) {
        state.SetLabel(textNames[kind - firstText]);
        const double cells = cellsOf(data);
        state.counters["floor_Mcells_per_s"] = cells / median(floorSeconds) / 1e6;
        state.counters["emulator_Mcells_per_s"] = cells / median(emulatorSeconds) / 1e6;
        state.counters["goal_share"] = goalShareOfFloor;
        state.counters["goal_met"] = median(shares) >= goalShareOfFloor ? 1 : 0;
        if (median(shares) < goalShareOfFloor) {
            char line[160];
            std::snprintf(line, sizeof line, "%s at %.3f of the floor (goal %.2f)", textNames[kind - firstText], median(shares), goalShareOfFloor);
            failures.emplace_back(line);
        }
    }
}

BENCHMARK(libvtermParserAndState)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(libvtermScreenLayer)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(emulator)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(emulatorBesideFloor)->Arg(0)->ArgNames({"fullscreen"})->Iterations(5)->Unit(benchmark::kMillisecond);
// Beside the `ls` lines, the texts that are not ASCII.
BENCHMARK(emulatorBesideFloor)->DenseRange(firstText, firstText + 4)->ArgNames({"text"})->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// Exits 1 when a text misses its goal or a screen differs, as the other benchmarks do.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& failure : failures) std::printf("missed: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}
