// The files workspace on this computer: 1,000 files (100 MB in 10 folders) dropped onto a
// folder as a copy, beside `cp -a` of the same tree in the same round (goal 1.3 times, the
// event loop never away over 16 ms); and the rename of a folder holding 500 files open in two
// windows (tabs, buffers and trees follow), whose longest main-thread stall is the fan-out's
// hold on the main thread (goal 16 ms).
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include "bench/MainThread.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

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

std::shared_ptr<FileServices> services(const std::shared_ptr<AwaitableClock>& clock) {
    FileSystems fileSystems;
    fileSystems.local = std::make_shared<LocalProjectFileSystem>(
        LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50)),
        std::vector<fs::path>{}, "/nonexistent-home");
    return std::make_shared<FileServices>(fileSystems, std::make_shared<InMemoryUserDefaults>(), clock);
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
    const auto shared = services(clock);
    std::vector<double> ratios, cp, drops, stalls;
    for (int round = 0; round < rounds; ++round) {
        const fs::path baseline = folder / ("cp" + std::to_string(round));
        const fs::path root = folder / ("root" + std::to_string(round));
        fs::create_directories(baseline);
        fs::create_directories(root / "in");
        ::sync();
        const double copied = copyWithCp(source, baseline);
        ::sync();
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
        files.stop();
        if (placed.size() != dropped.size()) throw std::runtime_error("the drop placed " + std::to_string(placed.size()));
        cp.push_back(copied);
        drops.push_back(took);
        ratios.push_back(took / copied);
        fs::remove_all(baseline);
        fs::remove_all(root);
    }
    const double ratio = median(ratios);
    const double stall = median(stalls);
    std::printf("drop 1,000 files (100 MB in 10 folders) as a copy, median of %d: %.0f ms; cp -a %.0f ms; ratio %.2f (goal "
                "1.3): %s\n",
                rounds, median(drops), median(cp), ratio, verdict(ratio <= 1.3));
    std::printf("  longest main-thread stall during the drop: median %.1f ms, largest %.1f ms (goal 16 ms): %s\n", stall,
                largest(stalls), verdict(stall <= frameMilliseconds));
    fs::remove_all(source);
    return ratio <= 1.3 && stall <= frameMilliseconds;
}

bool allLoaded(const WorkspaceFiles& files, std::size_t count) {
    const auto tabs = files.tabs();
    return tabs.size() == count && std::none_of(tabs.begin(), tabs.end(), [](const auto& tab) {
               return tab.content.kind == WorkspaceFiles::EditorContent::Kind::loading;
           });
}

bool reportRename(const fs::path& folder) {
    const fs::path root = folder / "project";
    for (int file = 0; file < 500; ++file) {
        fs::create_directories(root / "src");
        std::ofstream(root / "src" / ("file" + std::to_string(file) + ".txt")) << "text of file " << file << "\n";
    }
    const auto clock = std::make_shared<TimerAwaitableClock>();
    const auto shared = services(clock);
    std::vector<double> stalls;
    for (int round = 0; round < rounds; ++round) {
        const std::string from = round % 2 == 0 ? "src" : "lib";
        const std::string to = round % 2 == 0 ? "lib" : "src";
        std::vector<std::unique_ptr<WorkspaceFiles>> windows;
        for (int window = 0; window < 2; ++window) {
            auto files = std::make_unique<WorkspaceFiles>(shared);
            files->makeTree = FileTreeModel::maker(clock);
            files->follow(root, std::nullopt);
            files->setPanelVisible(true);
            for (int file = 0; file < 500; ++file) {
                files->open(root / from / ("file" + std::to_string(file) + ".txt"), std::nullopt, false);
            }
            if (!waitUntil([&] { return allLoaded(*files, 500); })) throw std::runtime_error("the 500 tabs did not load");
            if (auto tree = std::dynamic_pointer_cast<FileTreeModel>(files->tree.get())) {
                tree->expand({from});
                waitUntil([&] { return tree->expandedPaths() == std::vector<std::string>{from}; });
            }
            windows.push_back(std::move(files));
        }
        EventLoopStall stall;
        stall.start();
        bool renamed = false;
        const FileLocation moving{std::nullopt, (root / from).string()};
        runToEnd([&]() -> QCoro::Task<> { renamed = co_await windows.front()->rename(moving, to); });
        stalls.push_back(stall.stop());
        if (!renamed) throw std::runtime_error("the rename failed");
        for (auto& files : windows) files->stop();
    }
    const double stall = median(stalls);
    std::printf("rename a folder of 500 files open in two windows: longest main-thread stall median %.1f ms, largest %.1f ms "
                "(goal 16 ms): %s\n",
                stall, largest(stalls), verdict(stall <= frameMilliseconds));
    return stall <= frameMilliseconds;
}

int run() {
    BenchFolder folder("kestrow-drop-bench");
    bool met = reportDrop(folder.path());
    met = reportRename(folder.path()) && met;
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_DATA_HOME", "/tmp/kestrow-drop-bench-data", 0);
    QApplication application(argc, argv);
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "drop bench: %s\n", error.what());
        return 2;
    }
}
