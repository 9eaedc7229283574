// The files panel's tree on this computer, in a shown outline over the real file system:
// - opening a folder of 10,000 files until its rows paint, beside a bare readdir plus fstatat of
//   the same folder in the same round (goal 2 times);
// - 1,000 writes across 20 open folders, with the watcher the panel's trees use: each folder is
//   read again once, the last of them within 0.15 s plus the reads' own time of the
//   burst's last write;
// and the longest main-thread stall in either (goal 16 ms).
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/FileTree/FileOutlineView.h"
#include "KestrowUI/FileTree/FileTreeItemModel.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/FileTree/FileTreeView.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include "bench/MainThread.h"
#include "tests/support/NotedLocalFiles.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text printed for the burst counts on 20 folders times 50 writes, which makes the 1,000 it
// names; that figure, the 20, the 10,000 files and the 150 ms stand as literals in the printf
// strings, so a change to these constants has to be carried there too.
constexpr int rounds = 5;
constexpr int bigFolderEntries = 10'000;
constexpr int watchedFolders = 20;
constexpr int writesPerFolder = 50;
// Kept apart from FileTreeTiming::watchLatency, which localFiles hands to the watcher; a change to
// that one does not move this allowance.
constexpr double debounceMilliseconds = 150;

using testing::NotedLocalFiles;

// Subtracted from the listings' end times in both reports, so it has to be the very clock
// NotedLocalFiles stamps them with.
double now() { return NotedLocalFiles::now(); }

// The processor time of the whole process, every thread's, user and system.
double processorMilliseconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds become one count of milliseconds: 2 s and 500,000 µs give 2,500.
    const auto ms = [](const timeval& time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Returned as the concrete type, since the reports need clear() and listings() from the same
// object that services() takes as a plain ProjectFileSystem.
std::shared_ptr<NotedLocalFiles> localFiles() {
    return std::make_shared<NotedLocalFiles>(std::make_shared<SystemFileWatcher>(FileTreeTiming::watchLatency));
}

std::shared_ptr<FileServices> services(const std::shared_ptr<ProjectFileSystem>& local,
                                       const std::shared_ptr<AwaitableClock>& clock) {
    FileSystems fileSystems;
    fileSystems.local = local;
    return std::make_shared<FileServices>(fileSystems, std::make_shared<InMemoryUserDefaults>(), clock);
}

// Opening truncates, so a second call on the same path writes the one byte anew instead of adding
// to it. The temporary stream is closed at the end of the statement, so the file is complete on
// return.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// What listing a folder costs at the least: its names, and each one's lstat.
std::size_t bareListing(const fs::path& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) throw std::runtime_error("cannot open " + folder.string());
    // The descriptor belongs to the directory stream: closedir closes it, so it is not closed on
    // its own, and every fstatat has to come before that call.
    const int descriptor = ::dirfd(directory);
    std::size_t listed = 0;
    while (const dirent* entry = ::readdir(directory)) {
        // Skips just "." and "..": a name such as ".git" or "..x" is a real entry and counts.
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0))) continue;
        struct stat status {};
        // A link is measured itself, not its target. An entry whose status cannot be had is left
        // out of the count, which the caller holds against the number of files it made.
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) ++listed;
    }
    ::closedir(directory);
    return listed;
}

// A window's files panel over `root`, shown.
struct Panel {
    // The view is built from files, so files is declared first; members go in reverse order, and
    // the view is gone before what it refers to. The destructor's stop() runs ahead of both.
    WorkspaceFiles files;
    FileTreeView view;

    Panel(const std::shared_ptr<FileServices>& shared, const std::shared_ptr<AwaitableClock>& clock, const fs::path& root)
        : files(shared), view(files) {
        files.makeTree = FileTreeModel::maker(clock);
        files.follow(root, std::nullopt);
        files.setPanelVisible(true);
        view.resize(300, 700);
        view.show();
        // An engaged but empty children means a folder listed and found empty, which differs from
        // one not listed yet. Once the constructor returns, tree() is not null and the root's rows
        // can be asked for.
        if (!waitUntil([&] { return tree() && tree()->rootNode()->children.has_value(); })) {
            throw std::runtime_error("the root was not listed");
        }
    }
    ~Panel() { files.stop(); }
    std::shared_ptr<FileTreeModel> tree() const { return std::dynamic_pointer_cast<FileTreeModel>(files.tree.get()); }
    // Needs a tree, and gives an invalid index for a folder the tree does not know. An index holds
    // only until the model changes, so reportBurst asks for it again at each check.
    QModelIndex rowOf(const std::string& key) const {
        const auto node = tree()->folder(key);
        return node ? view.itemModel()->indexOf(node.get()) : QModelIndex();
    }
};

// Each round builds a new Panel over the same services, so the big folder starts closed in every
// round, and pairs it with a bare read made moments before. The goal is judged on the median of
// the rounds' own ratios, so a slow spell that hits both reads of a round largely cancels out.
bool reportExpansion(const fs::path& folder) {
    const fs::path root = folder / "expand";
    const fs::path big = root / "big";
    fs::create_directories(big);
    for (int file = 0; file < bigFolderEntries; ++file) touch(big / ("file" + std::to_string(file) + ".txt"));
    touch(root / "readme.txt");
    const auto clock = std::make_shared<TimerAwaitableClock>();
    const auto local = localFiles();
    const auto shared = services(local, clock);
    // Where the time goes: the listing off the main thread, the moment the rows were put in.
    std::vector<double> ratios, bare, expansions, stalls, listings, listingStarts, listingEnds, insertions;
    // Processor time, which a loaded machine shares out: the whole process's while opening and the
    // bare read's, and the main thread's until the rows are in and from there to their paint.
    std::vector<double> processor, bareProcessor, mainToInsert, mainToPaint;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        const double bareCpu0 = processorMilliseconds();
        timer.start();
        if (bareListing(big) != bigFolderEntries) throw std::runtime_error("the bare listing missed entries");
        bare.push_back(timer.nsecsElapsed() / 1e6);
        const double bareCpu = processorMilliseconds() - bareCpu0;

        Panel panel(shared, clock, root);
        const QModelIndex row = panel.rowOf("big");
        if (!row.isValid()) throw std::runtime_error("no row for the big folder");
        // A condition that never holds turns the wait into 100 ms of running the event loop, so
        // that paints left over from showing the panel are done before counting starts.
        waitUntil([] { return false; }, 100);
        PaintCount paints(panel.view.outline()->viewport());
        // Stays -1 until the rows are in, which the wait below tells from a count of zero paints.
        int paintsAtInsert = -1;
        double insertedAt = 0, mainAtInsert = 0;
        QObject::connect(panel.view.itemModel(), &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex& parent, int first, int last) {
                             // Only one insertion holding the whole folder counts: rows 0 to 9,999
                             // give 9,999 - 0 + 1 = 10,000. Were the model to put rows in by
                             // parts, none would match and the round would end in the throw below.
                             if (parent != row || last - first + 1 < bigFolderEntries) return;
                             paintsAtInsert = paints.paints;
                             insertedAt = timer.nsecsElapsed() / 1e6;
                             mainAtInsert = mainThreadMilliseconds();
                         });
        // Drops the listings noted while the panel was set up, such as the root's.
        local->clear();
        EventLoopStall stall;
        stall.start();
        const double cpu0 = processorMilliseconds();
        const double main0 = mainThreadMilliseconds();
        // Restarted after the stall watch and the processor readings, so their cost stays out of
        // the time measured.
        timer.restart();
        const double expandedAt = now();
        panel.view.outline()->expand(row);
        // A paint before the insertion, say of the folder's row as it opens, does not show the
        // files: with 3 paints counted at the insertion, the wait ends at the fourth.
        if (!waitUntil([&] { return paintsAtInsert >= 0 && paints.paints > paintsAtInsert; })) {
            throw std::runtime_error("the big folder's rows did not paint");
        }
        const double took = timer.nsecsElapsed() / 1e6;
        const double cpu = processorMilliseconds() - cpu0;
        const double mainEnd = mainThreadMilliseconds();
        processor.push_back(cpu);
        bareProcessor.push_back(bareCpu);
        mainToInsert.push_back(mainAtInsert - main0);
        mainToPaint.push_back(mainEnd - mainAtInsert);
        stalls.push_back(stall.stop());
        expansions.push_back(took);
        ratios.push_back(took / bare.back());
        insertions.push_back(insertedAt);
        for (const auto& listing : local->listings()) {
            if (listing.folder != big.string()) continue;
            listings.push_back(listing.took);
            // An end less its duration is the start, here counted from the opening: an end at
            // 1,040, 30 ms taken and an opening at 1,000 give a start at 10 and an end at 40.
            listingStarts.push_back(listing.end - listing.took - expandedAt);
            listingEnds.push_back(listing.end - expandedAt);
        }
    }
    const double ratio = median(ratios);
    const double stall = median(stalls);
    std::printf("open a folder of 10,000 files until its rows paint, median of %d: %.1f ms; readdir + fstatat %.1f ms; "
                "ratio %.2f (goal 2): %s\n",
                rounds, median(expansions), median(bare), ratio, verdict(ratio <= 2));
    // The verdict rests on the median; the largest stall is printed but decides nothing.
    std::printf("  longest main-thread stall: median %.1f ms, largest %.1f ms (goal 16 ms): %s\n", stall, largest(stalls),
                verdict(stall <= frameMilliseconds));
    std::printf("  the listing off the main thread %.1f ms, from %.1f to %.1f ms; rows put in at %.1f ms\n",
                median(listings), median(listingStarts), median(listingEnds), median(insertions));
    std::printf("  processor time, every thread: %.1f ms, the bare read's %.1f ms; the main thread's %.1f ms until the rows "
                "are in, %.1f ms from there to their paint\n",
                median(processor), median(bareProcessor), median(mainToInsert), median(mainToPaint));
    return ratio <= 2 && stall <= frameMilliseconds;
}

// One panel serves all rounds, so the folders stay open and gain 50 files each time. Every round
// clears the noted listings, lets another thread write, waits for the rows, and then counts reads
// per folder from what was noted.
bool reportBurst(const fs::path& folder) {
    const fs::path root = folder / "burst";
    std::vector<std::string> keys;
    for (int index = 0; index < watchedFolders; ++index) {
        keys.push_back("f" + std::to_string(index));
        fs::create_directories(root / keys.back());
    }
    const auto clock = std::make_shared<TimerAwaitableClock>();
    const auto local = localFiles();
    Panel panel(services(local, clock), clock, root);
    const auto tree = panel.tree();
    tree->expand(keys);
    // Both sides have to agree: the model has each folder's children, and the outline shows the
    // folder open.
    if (!waitUntil([&] {
            return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
                const auto node = tree->folder(key);
                return node && node->children && panel.view.outline()->isExpanded(panel.rowOf(key));
            });
        })) {
        throw std::runtime_error("the twenty folders did not open");
    }
    if (!waitUntil([&] { return tree->isWatching(); })) throw std::runtime_error("the tree is not watching");
    // The watch is up once a change made now arrives; then the watcher's quiet spell passes.
    if (!waitUntil([&] {
            touch(root / "probe");
            return !tree->pending().empty() || !local->listings().empty();
        })) {
        throw std::runtime_error("the watch did not report");
    }
    // Lets pending changes and a read of the root finish, then runs the event loop one second
    // more, so that late reads fall before the next round's clear() and are not counted in it.
    const auto quiet = [&] {
        waitUntil([&] { return tree->pending().empty() && !tree->isBeingRead(*tree->rootNode()); });
        waitUntil([] { return false; }, 1000);
    };
    quiet();

    std::vector<double> latencies, allowed, stalls;
    // Gathered over all rounds, so a single extra or missing read in any of them fails the goal. A
    // folder missed in two rounds counts twice in unread.
    int mostReads = 0, unread = 0;
    for (int round = 0; round < rounds; ++round) {
        local->clear();
        EventLoopStall stall;
        stall.start();
        // Written by another thread, as by a tool beside the program, so that the main thread's
        // stalls are the tree's own.
        std::atomic<double> lastWrite = 0;
        std::thread writer([&] {
            // Goes round all the folders for each write, so every folder keeps changing until the
            // last 20 writes. A folder read midway would need a second read, which is what the
            // count is there to catch.
            for (int write = 0; write < writesPerFolder; ++write) {
                for (const auto& key : keys) {
                    touch(root / key / ("r" + std::to_string(round) + "-" + std::to_string(write)));
                }
            }
            // Taken once the last file is closed, and read only after join().
            lastWrite = now();
        });
        // Names carry the round, so files add up: 50 in the first round, 250 in the fifth. The
        // probe lies in the root and is not among them.
        const std::size_t expected = std::size_t(writesPerFolder * (round + 1));
        const bool shown = waitUntil(
            [&] {
                return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
                    const auto node = tree->folder(key);
                    return node->children && node->children->size() == expected &&
                           panel.view.itemModel()->rowCount(panel.rowOf(key)) == int(expected);
                });
            },
            10'000);
        // Joined before the throw, as destroying a thread that is still joinable ends the program.
        writer.join();
        if (!shown) throw std::runtime_error("the burst's files did not show");
        // Reads that come later than the rows would still count.
        waitUntil([] { return false; }, 1000);
        stalls.push_back(stall.stop());
        std::map<std::string, int> reads;
        // Starting from the last write keeps the latency from going below zero if every read ended
        // earlier.
        double lastRead = lastWrite, readTime = 0;
        for (const auto& listing : local->listings()) {
            ++reads[listing.folder];
            lastRead = std::max(lastRead, listing.end);
            // Sums every listing noted, the root's included, and adds up durations even where
            // reads overlapped.
            readTime += listing.took;
        }
        for (const auto& key : keys) {
            // Looking up a folder with no listing yields 0, which is how an unread one is found.
            // The key has to be spelled as the listing's folder is.
            const int count = reads[(root / key).string()];
            mostReads = std::max(mostReads, count);
            unread += count == 0 ? 1 : 0;
        }
        latencies.push_back(lastRead - lastWrite);
        // With reads of 40 ms in total, the round may take 190 ms.
        allowed.push_back(debounceMilliseconds + readTime);
        quiet();
    }
    const double latency = median(latencies);
    const double limit = median(allowed);
    const double stall = median(stalls);
    const bool once = mostReads == 1 && unread == 0;
    std::printf("1,000 writes across 20 open folders, %d rounds: most reads of one folder in a round %d, folders unread %d "
                "(goal once each): %s\n",
                rounds, mostReads, unread, verdict(once));
    // Every allowance holds the same 150 ms, so taking it from their median leaves the median read
    // time.
    std::printf("  last write to last read's end: median %.0f ms, largest %.0f ms; allowed 150 ms + the reads' %.1f ms: %s\n",
                latency, largest(latencies), limit - debounceMilliseconds, verdict(latency <= limit));
    std::printf("  longest main-thread stall: median %.1f ms, largest %.1f ms (goal 16 ms): %s\n", stall, largest(stalls),
                verdict(stall <= frameMilliseconds));
    return once && latency <= limit && stall <= frameMilliseconds;
}

int run() {
    BenchFolder folder("kestrow-tree-bench");
    bool met = reportExpansion(folder.path());
    // The report stands left of && so that it runs even when the first goal was missed; the other
    // way round, a failure would skip it.
    met = reportBurst(folder.path()) && met;
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The 0 keeps a value already set in the environment. It is done before offscreenBenchMain, so
    // the variable is in place for whatever starts there.
    setenv("XDG_DATA_HOME", "/tmp/kestrow-tree-bench-data", 0);
    return kestrow::bench::offscreenBenchMain(argc, argv, "file tree bench", run);
}
