// Throughput of the terminal emulator beside libvterm itself, and the view under a flood.
//
// Each workload is 100 MB of output fed in 4 KiB reads, as a pseudo-terminal delivers it:
// coloured `ls -lR` lines, and the redraw stream of a full-screen program. The emulator runs
// libvterm's parser and state and keeps the cells itself, so the honest floor is libvterm's
// parser and state fed the same bytes with nothing kept; libvterm's own screen layer is shown
// beside it. The emulator's last screen is checked against the screen libvterm's layer ends on.

#include "KestrowTerminal/TerminalEmulator.h"
#include "KestrowUI/Terminal/TerminalView.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <vterm.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t totalBytes = 100u * 1024 * 1024;
constexpr std::size_t readSize = 4096;
constexpr int columns = 160;
constexpr int rows = 50;

std::string lsStyleOutput(std::size_t size) {
    std::mt19937 random(7);
    const auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
    const char* names[] = {"README.md", "main.cpp", "CMakeLists.txt", "build", "src", "include", "Makefile", "notes.txt"};
    std::string out;
    while (out.size() < size) {
        if (pick(40) == 0) {
            out += fmt::format("\r\n./project/module{}/src:\r\ntotal {}\r\n", pick(100), pick(10000));
        }
        const bool folder = pick(4) == 0;
        out += fmt::format("{}rwxr-xr-x {:>2} user group {:>8} Mar {:>2} 12:{:02} ", folder ? 'd' : '-', 1 + pick(9), pick(1000000),
                           1 + pick(28), pick(60));
        out += folder ? "\x1b[01;34m" : (pick(3) == 0 ? "\x1b[01;32m" : "\x1b[0m");
        out += fmt::format("{}{}\x1b[0m\r\n", names[pick(8)], pick(10) == 0 ? "-with-a-rather-long-name-that-goes-on" : "");
    }
    return out;
}

std::string fullScreenOutput(std::size_t size) {
    std::mt19937 random(11);
    const auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
    std::string out = "\x1b[?1049h";
    int frame = 0;
    while (out.size() < size) {
        out += "\x1b[H";
        for (int row = 1; row <= rows; ++row) {
            out += fmt::format("\x1b[{};1H\x1b[{};{}m", row, 30 + pick(8), 40 + pick(8));
            for (int column = 0; column < columns; column += 8) {
                out += fmt::format("{:>7} ", pick(100000));
            }
            out += "\x1b[0m\x1b[K";
        }
        out += fmt::format("\x1b[{};1H\x1b[7m frame {} \x1b[0m", rows, ++frame);
    }
    return out;
}

const std::string& workload(int kind) {
    static const std::string ls = lsStyleOutput(4u * 1024 * 1024);
    static const std::string screen = fullScreenOutput(4u * 1024 * 1024);
    return kind == 0 ? ls : screen;
}

template <class Feed>
void feedHundredMegabytes(const std::string& data, Feed&& feed) {
    std::size_t fed = 0;
    while (fed < totalBytes) {
        for (std::size_t offset = 0; offset < data.size() && fed < totalBytes; offset += readSize) {
            const std::size_t length = std::min(readSize, data.size() - offset);
            feed(data.data() + offset, length);
            fed += length;
        }
    }
}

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
        return;
    }
    state.counters["screenRowsWithText"] = static_cast<double>(
        std::count_if(screen.begin(), screen.end(), [](const std::string& row) { return !row.empty(); }));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

// The view fed as the output pump feeds it, one read per turn of the event loop, painting as
// its frame limit allows. Counters: frames painted per second of the run.
void viewUnderFlood(benchmark::State& state) {
    const auto& data = workload(static_cast<int>(state.range(0)));
    double frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        kestrow::TerminalView view;
        view.resize(1200, 800);
        view.show();
        QApplication::processEvents();
        const int paintsBefore = view.paintCount();
        QElapsedTimer timer;
        timer.start();
        feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) {
            view.feed(std::string_view(bytes, length));
            QApplication::processEvents();
        });
        QApplication::processEvents();
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        frames += view.paintCount() - paintsBefore;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
    state.counters["frames_per_second"] = frames / seconds;
}

BENCHMARK(libvtermParserAndState)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(libvtermScreenLayer)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(emulator)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(viewUnderFlood)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
