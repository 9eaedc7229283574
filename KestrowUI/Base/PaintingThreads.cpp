#include "KestrowUI/Base/PaintingThreads.h"

#include "KestrowModel/Log.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrow::background {

namespace {

// Each starting job keeps its thread until every job has one, so that each job is a thread of
// its own; a job whose thread never started keeps the others no longer than this.
constexpr auto meetingWait = std::chrono::seconds(2);
// Enough for a large image's pieces to go at a pace a paint never notices; each is kept for the
// whole run, and they count against the account's processes beside every other thread, so not
// one per processor.
constexpr int mostPaintingThreads = 4;

struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    int expected = 0;
    int present = 0;
    bool told = false;
};

}  // namespace

void keepPaintingThreads() {
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setExpiryTimeout(-1);
    pool.setMaxThreadCount(std::min(pool.maxThreadCount(), mostPaintingThreads));
    auto meeting = std::make_shared<Meeting>();
    meeting->expected = pool.maxThreadCount();
    for (int job = 0; job < meeting->expected; ++job) {
        pool.start([meeting] {
            std::unique_lock lock(meeting->mutex);
            ++meeting->present;
            meeting->arrived.notify_all();
            const bool met =
                meeting->arrived.wait_for(lock, meetingWait, [&] { return meeting->present == meeting->expected; });
            if (!met && !std::exchange(meeting->told, true)) {
                Log::ui.error("only {} of {} painting threads could be started", meeting->present, meeting->expected);
            }
        });
    }
}

}  // namespace kestrow::background
