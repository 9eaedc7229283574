// The file watcher on a tree of 10,100 folders (100 folders of 100 folders each): how long a watch
// takes to set up, what it holds (in this process and in the kernel), and how long the first
// change after a quiet spell takes to arrive with the production latency of 0.3 s.

#include "KestrowCore/System/SystemFileWatcher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestrow::FileWatchChanges;
using kestrow::FileWatchEvent;
using kestrow::seconds;
using kestrow::SystemFileWatcher;

constexpr int foldersPerLevel = 100;

std::string numbered(std::string name, int number) {
    name += std::to_string(number);
    return name;
}

class Tree {
public:
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "kestrow-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make the benchmark's folder");
        }
        root_ = pattern;
        for (int outer = 0; outer < foldersPerLevel; ++outer) {
            for (int inner = 0; inner < foldersPerLevel; ++inner) {
                fs::create_directories(folder(outer, inner));
            }
        }
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& root() const { return root_; }
    fs::path folder(int outer, int inner) const {
        return root_ / numbered("d", outer) / numbered("d", inner);
    }

private:
    fs::path root_;
};

const Tree& tree() {
    static const Tree shared;
    return shared;
}

// Resident memory of this process, in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// What the kernel's inotify marks and their per-inode connectors take, in KiB, from the slab
// counts in sysfs (their caches may be shared with other objects of the same size, so this is an
// estimate; 0 where sysfs does not show them).
long slabKiB(const std::string& cache) {
    std::ifstream objects("/sys/kernel/slab/" + cache + "/objects");
    std::ifstream size("/sys/kernel/slab/" + cache + "/object_size");
    long count = 0, bytes = 0;
    objects >> count;
    size >> bytes;
    return count * bytes / 1024;
}

long inotifyMarkKiB() {
    return slabKiB("inotify_inode_mark") + slabKiB("fsnotify_mark_connector");
}

void WatchSetUp(benchmark::State& state) {
    SystemFileWatcher watcher(seconds(0.3));
    const fs::path& root = tree().root();
    long memoryBefore = residentKiB();
    long marksBefore = inotifyMarkKiB();
    long memoryHeld = 0;
    long marksHeld = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        kestrow::Stream<FileWatchEvent> stream = watcher.events({root}, {});
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Freed memory stays with the allocator, so the first watch shows what one holds.
        memoryHeld = std::max(memoryHeld, residentKiB() - memoryBefore);
        marksHeld = std::max(marksHeld, inotifyMarkKiB() - marksBefore);
    }
    state.counters["folders"] = foldersPerLevel * foldersPerLevel + foldersPerLevel + 1;
    state.counters["process_KiB"] = static_cast<double>(memoryHeld);
    state.counters["kernel_marks_KiB"] = static_cast<double>(marksHeld);
}
BENCHMARK(WatchSetUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void FirstEventAfterAWrite(benchmark::State& state) {
    SystemFileWatcher watcher(seconds(0.3));
    kestrow::Stream<FileWatchEvent> stream = watcher.events({tree().root()}, {});
    int written = 0;
    for (auto _ : state) {
        // The previous file's last events go out a latency after it; then comes a quiet spell
        // longer than the latency, so the next change goes out at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        fs::path file = tree().folder(written % foldersPerLevel, (written * 7) % foldersPerLevel) /
                        (numbered("file", written) + ".txt");
        ++written;
        auto start = std::chrono::steady_clock::now();
        std::ofstream(file) << "x";
        bool seen = false;
        while (!seen) {
            std::optional<FileWatchEvent> event = stream.next();
            if (!event) {
                state.SkipWithError("the watch ended");
                return;
            }
            if (const auto* batch = std::get_if<FileWatchChanges>(&*event)) {
                for (const auto& change : batch->changes) {
                    seen = seen || change.url == file;
                }
            }
        }
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(FirstEventAfterAWrite)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(15);

}  // namespace
