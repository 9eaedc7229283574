// The files workspace on this computer: 1,000 files (100 MB in 10 folders) dropped onto a
// folder as a copy, beside `cp -a` of the same tree in the same round (goal 1.3 times, the
// event loop never away over 16 ms). (The rename fan-out is FilesWorkspaceBench's.)
//
// Both copies start from the same state: everything written out, and the source tree read just
// before, so that neither reads from the disk what the other found in memory. On a machine
// whose builds crowd the memory, the source's pages are otherwise gone by the time one of the
// two copies reads them, and the ratio measures the disk.
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include "bench/LocalFileServices.h"
#include "bench/MainThread.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
namespace fs = std::filesystem;

constexpr int rounds = 3;

// 10 folders of 100 files of 100,000 bytes.
void writeTree(const fs::path& top) {
    const std::string block(100'000, 'd');
    for (int folder = 0; folder < 10; ++folder) {
        const fs::path into = top / ("folder" + std::to_string(folder));
        fs::create_directories(into);
        for (int file = 0; file < 100; ++file) std::ofstream(into / ("file" + std::to_string(file) + ".bin"), std::ios::binary) << block;
    }
}

// Writes everything out and reads the source tree whole, so that a copy that follows finds it in memory.
void settle(const fs::path& source) {
    ::sync();
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
        }
    }
}

double copyWithCp(const fs::path& from, const fs::path& into) {
    const std::string command = "cp -a '" + from.string() + "' '" + into.string() + "'";
    QElapsedTimer timer;
    timer.start();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cp -a failed");
    return timer.nsecsElapsed() / 1e6;
}

bool reportDrop(const fs::path& folder) {
    const fs::path source = folder / "source";
    writeTree(source);
    std::vector<fs::path> dropped;
    for (const auto& entry : fs::directory_iterator(source)) dropped.push_back(entry.path());
    std::sort(dropped.begin(), dropped.end());
    const auto clock = std::make_shared<TimerAwaitableClock>();
    const auto shared = localFileServices(clock);
    std::vector<double> ratios, cp, drops, stalls, busy, bareCopies;
    const auto local = std::make_shared<LocalProjectFileSystem>(
        LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50)),
        std::vector<fs::path>{}, "/nonexistent-home");
    for (int round = 0; round < rounds; ++round) {
        const fs::path baseline = folder / ("cp" + std::to_string(round));
        const fs::path root = folder / ("root" + std::to_string(round));
        fs::create_directories(baseline);
        fs::create_directories(root / "in");
        settle(source);
        const double copied = copyWithCp(source, baseline);
        settle(source);
        WorkspaceFiles files(shared);
        files.follow(root, std::nullopt);
        EventLoopStall stall;
        stall.start();
        QElapsedTimer timer;
        timer.start();
        std::vector<std::string> placed;
        const FileLocation into{std::nullopt, (root / "in").string()};
        runToEnd([&]() -> QCoro::Task<> { placed = co_await files.dropFiles(dropped, into, true); });
        const double took = timer.nsecsElapsed() / 1e6;
        stalls.push_back(stall.stop());
        busy.push_back(stall.longestBusy());
        files.stop();
        if (placed.size() != dropped.size()) throw std::runtime_error("the drop placed " + std::to_string(placed.size()));
        cp.push_back(copied);
        drops.push_back(took);
        ratios.push_back(took / copied);
        // The same items through the file system's own copy, one after another on this thread:
        // what the drop would take without its trips between threads.
        const fs::path bare = folder / ("bare" + std::to_string(round));
        fs::create_directories(bare);
        settle(source);
        QElapsedTimer bareTimer;
        bareTimer.start();
        for (const fs::path& item : dropped) local->copyIn(item, (bare / item.filename()).string(), false, {});
        bareCopies.push_back(bareTimer.nsecsElapsed() / 1e6);
        fs::remove_all(bare);
        fs::remove_all(baseline);
        fs::remove_all(root);
    }
    const double ratio = median(ratios);
    const double stall = largest(stalls);
    std::printf("drop 1,000 files (100 MB in 10 folders) as a copy, median of %d: %.0f ms; cp -a %.0f ms; ratio %.2f (goal "
                "1.3): %s\n",
                rounds, median(drops), median(cp), ratio, verdict(ratio <= 1.3));
    std::printf("  the same items copied by the file system alone, one after another: median %.0f ms\n", median(bareCopies));
    std::printf("  longest main-thread stall during the drop: median %.1f ms, largest %.1f ms (goal 16 ms): %s; most "
                "processor time between two turns: largest %.1f ms\n",
                median(stalls), stall, verdict(stall <= frameMilliseconds), largest(busy));
    fs::remove_all(source);
    return ratio <= 1.3 && stall <= frameMilliseconds;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_DATA_HOME", "/tmp/kestrow-drop-bench-data", 0);
    QApplication application(argc, argv);
    try {
        BenchFolder folder("kestrow-drop-bench");
        return reportDrop(folder.path()) ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "drop bench: %s\n", error.what());
        return 2;
    }
}
