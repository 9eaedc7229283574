// The files workspace's fan-outs on this computer. A folder holding 500 files is renamed while
// they are open in two windows, each with a tree that shows the folder open, a tab and a shared
// buffer per file, and the same 500 files staged for a root it has not shown yet: the longest
// main-thread stall from the rename's start until both trees show the folder open at its new
// name, and 300 ms after (the moved files' checks), is the fan-out's hold on the main thread
// (goal 16 ms, every round). And a window with 50 tabs in 5 roots is brought back from its saved
// state: only the front tab's file may be read (the others wait until they come forward), and
// the event loop is never away over 16 ms from the restore until that file shows and the tree
// has read its folders.
//
// Run with "restore" to do only the restore rounds, so that an outside count of the files the
// process opens (strace -f -e trace=openat) sees nothing else.
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include "bench/LocalFileServices.h"
#include "bench/MainThread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
namespace fs = std::filesystem;
using Kind = WorkspaceFiles::EditorContent::Kind;

constexpr int rounds = 5;

std::string fileName(int file) { return "file" + std::to_string(file) + ".txt"; }

void writeFiles(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int file = 0; file < count; ++file) std::ofstream(folder / fileName(file)) << "text of file " << file << "\n";
}

bool allRead(const WorkspaceFiles& files, std::size_t count) {
    const auto tabs = files.tabs();
    return tabs.size() == count &&
           std::none_of(tabs.begin(), tabs.end(), [](const auto& tab) { return tab.content.kind == Kind::loading; });
}

std::shared_ptr<FileTreeModel> treeOf(const WorkspaceFiles& files) {
    return std::dynamic_pointer_cast<FileTreeModel>(files.tree.get());
}

bool treeShowsOpen(const WorkspaceFiles& files, const std::string& folder) {
    const auto tree = treeOf(files);
    return tree && tree->expandedPaths() == std::vector<std::string>{folder};
}

// -- The rename

bool reportRename(const fs::path& folder) {
    const fs::path root = folder / "project";
    writeFiles(root / "src", 500);
    // Whole rounds, and their phases: until the rename returns (the fan-out included), until the
    // trees show the folder at its new name, then a while longer, for the moved files' checks.
    std::vector<double> stalls, busy, untilTrees, fanOutStalls, fanOutBusy, treeStalls, treeBusy, laterStalls, laterBusy;
    for (int round = 0; round < rounds; ++round) {
        const std::string from = round % 2 == 0 ? "src" : "lib";
        const std::string to = round % 2 == 0 ? "lib" : "src";
        const auto clock = std::make_shared<TimerAwaitableClock>();
        const auto shared = localFileServices(clock);
        // The staged tabs: the bench folder as a root this window has not shown, with the 500 files.
        WorkspaceFiles::SavedState staged;
        staged.openTabs.emplace();
        for (int file = 0; file < 500; ++file) {
            (*staged.openTabs)[folder.string()].push_back((root / from / fileName(file)).string());
        }
        std::vector<std::unique_ptr<WorkspaceFiles>> windows;
        for (int window = 0; window < 2; ++window) {
            auto files = std::make_unique<WorkspaceFiles>(shared);
            files->makeTree = FileTreeModel::maker(clock);
            files->restore(staged, nullptr);
            files->follow(root, std::nullopt);
            files->setPanelVisible(true);
            for (int file = 0; file < 500; ++file) files->open(root / from / fileName(file), std::nullopt, false);
            if (!waitUntil([&] { return allRead(*files, 500); })) throw std::runtime_error("the 500 tabs were not read");
            if (auto tree = treeOf(*files)) tree->expand({from});
            if (!waitUntil([&] { return treeShowsOpen(*files, from); })) throw std::runtime_error("the tree did not open");
            windows.push_back(std::move(files));
        }
        if (shared->buffers()->buffers.get().size() != 500) throw std::runtime_error("the two windows do not share buffers");
        EventLoopStall stall;
        QElapsedTimer timer;
        stall.start();
        timer.start();
        bool renamed = false;
        const FileLocation moving{std::nullopt, (root / from).string()};
        runToEnd([&]() -> QCoro::Task<> { renamed = co_await windows.front()->rename(moving, to); });
        fanOutStalls.push_back(stall.stop());
        fanOutBusy.push_back(stall.longestBusy());
        if (!renamed) throw std::runtime_error("the rename failed");
        stall.start();
        const bool settled = waitUntil([&] {
            return std::all_of(windows.begin(), windows.end(), [&](const auto& files) { return treeShowsOpen(*files, to); });
        });
        untilTrees.push_back(timer.nsecsElapsed() / 1e6);
        treeStalls.push_back(stall.stop());
        treeBusy.push_back(stall.longestBusy());
        if (!settled) throw std::runtime_error("the trees did not follow the rename");
        stall.start();
        QElapsedTimer settle;
        settle.start();
        waitUntil([&] { return settle.elapsed() >= 300; });
        laterStalls.push_back(stall.stop());
        laterBusy.push_back(stall.longestBusy());
        stalls.push_back(std::max({fanOutStalls.back(), treeStalls.back(), laterStalls.back()}));
        busy.push_back(std::max({fanOutBusy.back(), treeBusy.back(), laterBusy.back()}));
        const std::string moved = (root / to / fileName(0)).string();
        for (const auto& files : windows) {
            const auto tabs = files->tabs();
            const auto buffer = tabs.front().buffer();
            if (tabs.front().location.path != moved || !buffer || buffer->url.get() != fs::path(moved)) {
                throw std::runtime_error("a tab or its buffer did not follow the rename");
            }
            const auto state = files->savedState();
            if (!state.openTabs || state.openTabs->at(folder.string()).front() != moved) {
                throw std::runtime_error("the staged tabs did not follow the rename");
            }
        }
        for (auto& files : windows) files->stop();
    }
    // The goal holds for every round.
    const double stall = largest(stalls);
    std::printf("rename a folder of 500 files open in two windows (tabs, buffers, trees, staged tabs), %d rounds: longest "
                "main-thread stall median %.1f ms, largest %.1f ms (goal 16 ms): %s; until both trees follow: median %.0f ms\n",
                rounds, median(stalls), stall, verdict(stall <= frameMilliseconds), median(untilTrees));
    std::printf("  most processor time the main thread spent between two turns of its event loop: median %.1f ms, largest %.1f ms (goal 16 ms): "
                "%s\n",
                median(busy), largest(busy), verdict(largest(busy) <= frameMilliseconds));
    std::printf("  by phase, longest stall / most processor time between two turns, medians: until the rename returns "
                "%.1f / %.1f ms; then until the trees follow %.1f / %.1f ms; then 300 ms more %.1f / %.1f ms\n",
                median(fanOutStalls), median(fanOutBusy), median(treeStalls), median(treeBusy), median(laterStalls),
                median(laterBusy));
    return stall <= frameMilliseconds;
}

// -- The restore

struct RestoreRound {
    double stall = 0;
    double untilFront = 0;
    std::size_t buffersRead = 0;
    std::size_t tabsRead = 0;
};

// Five roots of ten tabs each, the fourth tab in front, each root with its folder "deep" open.
WorkspaceFiles::SavedState savedWindow(const fs::path& folder) {
    WorkspaceFiles::SavedState state;
    state.panelVisible = true;
    state.openTabs.emplace();
    state.openFiles.emplace();
    state.expandedFolders.emplace();
    for (int root = 0; root < 5; ++root) {
        const fs::path top = folder / ("root" + std::to_string(root));
        for (int file = 0; file < 10; ++file) (*state.openTabs)[top.string()].push_back((top / "deep" / fileName(file)).string());
        (*state.openFiles)[top.string()] = (top / "deep" / fileName(3)).string();
        (*state.expandedFolders)[top.string()] = {"deep"};
    }
    return state;
}

RestoreRound restoreOnce(const fs::path& folder, const WorkspaceFiles::SavedState& state) {
    const auto clock = std::make_shared<TimerAwaitableClock>();
    const auto shared = localFileServices(clock);
    const fs::path shown = folder / "root0";
    const std::string front = (shown / "deep" / fileName(3)).string();
    WorkspaceFiles files(shared);
    files.makeTree = FileTreeModel::maker(clock);
    RestoreRound round;
    EventLoopStall stall;
    QElapsedTimer timer;
    stall.start();
    timer.start();
    files.restore(state, nullptr);
    files.follow(shown, std::nullopt);
    const bool shows = waitUntil([&] {
        const auto editor = files.editor();
        return editor && editor->location.path == front && editor->content.kind == Kind::text && treeShowsOpen(files, "deep");
    });
    round.untilFront = timer.nsecsElapsed() / 1e6;
    if (!shows) throw std::runtime_error("the front tab or the tree did not come back");
    // A while longer, so that a read started late is seen too.
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() >= 300; });
    round.stall = stall.stop();
    round.buffersRead = shared->buffers()->buffers.get().size();
    for (const auto& tab : files.tabs()) round.tabsRead += tab.content.kind == Kind::loading ? 0 : 1;
    if (files.tabs().size() != 10 || files.editors.get().size() != 1) throw std::runtime_error("the shown root's tabs did not come back");
    files.stop();
    return round;
}

bool reportRestore(const fs::path& folder) {
    for (int root = 0; root < 5; ++root) writeFiles(folder / ("root" + std::to_string(root)) / "deep", 10);
    const auto state = savedWindow(folder);
    std::vector<double> stalls, fronts;
    std::size_t mostBuffers = 0, mostTabs = 0;
    for (int round = 0; round < rounds; ++round) {
        const RestoreRound done = restoreOnce(folder, state);
        stalls.push_back(done.stall);
        fronts.push_back(done.untilFront);
        mostBuffers = std::max(mostBuffers, done.buffersRead);
        mostTabs = std::max(mostTabs, done.tabsRead);
    }
    const double stall = median(stalls);
    const bool onlyFront = mostBuffers == 1 && mostTabs == 1;
    std::printf("restore a window of 50 tabs in 5 roots, %d rounds: front tab shown and tree read after median %.1f ms; "
                "files read at most %zu, tabs read at most %zu (goal 1): %s\n",
                rounds, median(fronts), mostBuffers, mostTabs, verdict(onlyFront));
    std::printf("  longest main-thread stall: median %.1f ms, largest %.1f ms (goal 16 ms): %s\n", stall, largest(stalls),
                verdict(largest(stalls) <= frameMilliseconds));
    return onlyFront && largest(stalls) <= frameMilliseconds;
}

int run(bool restoreOnly) {
    BenchFolder folder("kestrow-files-bench");
    bool met = reportRestore(folder.path());
    if (!restoreOnly) met = reportRename(folder.path()) && met;
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool restoreOnly = argc > 1 && std::strcmp(argv[1], "restore") == 0;
    QApplication application(argc, argv);
    try {
        return run(restoreOnly);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "files workspace bench: %s\n", error.what());
        return 2;
    }
}
