#include "KestrowUI/Base/TaskStartRetry.h"

#include "KestrowBase/Task.h"
#include "tests/support/RunAsNobody.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrow {
namespace {

// A task nobody waits for, whose thread could not start, gets one once there is room again,
// though no other task is started after it: the event loop tries again.
TEST(TaskStartRetry, ATaskNobodyWaitsForStartsOnceThereIsRoomWithoutALaterStart) {
    const int failed = testing::runAsNobodyOutOfThreads([] {
        background::retryWaitingTaskStarts(std::chrono::milliseconds(20));
        const std::thread::id mainThread = std::this_thread::get_id();
        std::atomic<bool> ran = false;
        std::atomic<bool> onItsOwnThread = false;
        Task waiting([&] {
            onItsOwnThread = std::this_thread::get_id() != mainThread;
            ran = true;
        }, "waiting");
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        if (ran) return 1;
        if (!testing::setRoomForThreads(true)) return 125;
        const bool started = QTest::qWaitFor([&] { return ran.load(); }, 10000);
        waiting.wait();
        Task::setWaitingTasksWatcher(nullptr);
        if (!started) return 2;
        return onItsOwnThread ? 0 : 3;
    });
    EXPECT_EQ(failed, 0) << "2: it waited for a later start; 134: an abort";
}

}  // namespace
}  // namespace kestrow
