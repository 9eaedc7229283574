#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// A service in miniature: its tasks reach it through a plain pointer, and its destructor closes
// the group before its state goes. Under AddressSanitizer a body that ran on past the
// destructor is reported as a use of freed memory.
struct Owner {
    ~Owner() { tasks->close(); }

    void note(const std::string& what) {
        std::lock_guard lock(mutex);
        notes.push_back(what);
    }

    std::shared_ptr<TaskGroup> tasks = std::make_shared<TaskGroup>();
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::mutex mutex;
    std::vector<std::string> notes;
};

// Sleeps on the owner's clock (which never moves) until cancelled, lingers a moment after
// waking so that an owner that did not wait is already gone, then touches the owner.
std::function<void()> lingerThenNote(Owner* owner, std::atomic<bool>& ended) {
    return [owner, &ended] {
        try {
            owner->clock->sleep(24h);
        } catch (const CancellationError&) {
        }
        std::this_thread::sleep_for(50ms);
        owner->note("after waking");
        ended = true;
    };
}

TEST(TaskGroup, DestroyingTheOwnerWaitsForARunningBodyThatReachesIt) {
    std::atomic<bool> ended{false};
    auto owner = std::make_unique<Owner>();
    // Held past the owner, as a service's records hold their timers: dropping it does not join.
    std::shared_ptr<Task> handle = owner->tasks->start("lingering", lingerThenNote(owner.get(), ended));
    owner->clock->waitForSleepers(1);

    owner.reset();

    EXPECT_TRUE(ended);
}

TEST(TaskGroup, ClosingJoinsEveryTaskAndLaterStartsDoNothing) {
    TaskGroup group;
    std::atomic<int> ran{0};
    std::vector<std::shared_ptr<Task>> started;
    for (int index = 0; index < 20; ++index) {
        started.push_back(group.start("quick", [&ran] { ran += 1; }));
    }
    group.close();
    const int ranAtClose = ran;

    for (const auto& task : started) {
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(task->isFinished()) << "close() returned with a thread still running";
    }
    EXPECT_TRUE(group.isClosed());
    EXPECT_EQ(group.start("late", [&ran] { ran += 100; }), nullptr);
    EXPECT_EQ(ran, ranAtClose);
}

TEST(TaskGroup, WorkStartedWhileTheGroupClosesDoesNotRun) {
    // A callback that fires while the owner is going (a terminal's end, say) starts nothing.
    TaskGroup group;
    auto clock = std::make_shared<ManualContinuousClock>();
    std::atomic<bool> lateRan{false};
    std::shared_ptr<Task> late = std::make_shared<Task>([] {});
    group.start("waker", [&group, clock, &lateRan, &late] {
        try {
            clock->sleep(24h);
        } catch (const CancellationError&) {
        }
        late = group.start("late", [&lateRan] { lateRan = true; });
    });
    clock->waitForSleepers(1);
    group.close();

    EXPECT_EQ(late, nullptr);
    EXPECT_FALSE(lateRan);
}

TEST(TaskGroup, AnOwnerDestroyedFromInsideItsOwnTaskWaitsForTheOthersWithoutDeadlock) {
    std::atomic<bool> otherEnded{false};
    auto owner = std::make_shared<Owner>();
    std::shared_ptr<Owner> holder = owner;
    std::shared_ptr<Task> other = owner->tasks->start("other", lingerThenNote(owner.get(), otherEnded));
    owner->clock->waitForSleepers(1);

    std::atomic<bool> otherEndedWhenDestroyed{false};
    std::shared_ptr<Task> destroyer = owner->tasks->start("destroyer", [&holder, &otherEnded, &otherEndedWhenDestroyed] {
        holder.reset();  // the last reference: the owner goes on this task's own thread
        otherEndedWhenDestroyed = otherEnded.load();
    });
    owner.reset();
    ASSERT_NE(destroyer, nullptr);
    destroyer->wait();

    EXPECT_TRUE(otherEndedWhenDestroyed);
}

TEST(TaskGroup, ClosingWakesBodiesBlockedInBasePrimitives) {
    struct Case {
        const char* name;
        std::function<void()> block;
    };
    auto systemClock = std::make_shared<SystemContinuousClock>();
    auto [stream, continuation] = Stream<int>::make();
    auto shared = std::make_shared<Stream<int>>(std::move(stream));
    const std::vector<Case> cases{
        {"system clock sleep", [systemClock] { systemClock->sleep(24h); }},
        {"stream read", [shared] { shared->next(); }},
        {"wait for cancellation token", [] {
             std::mutex mutex;
             std::condition_variable_any never;
             std::unique_lock lock(mutex);
             never.wait(lock, Task::currentStopToken(), [] { return false; });
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TaskGroup group;
        std::promise<void> entered;
        std::atomic<bool> returned{false};
        group.start(test.name, [&test, &entered, &returned] {
            entered.set_value();
            try {
                test.block();
            } catch (const CancellationError&) {
            }
            returned = true;
        });
        entered.get_future().wait();
        group.close();
        EXPECT_TRUE(returned);
    }
}

// A callback of another component (its own thread) reaches the owner inline: the destructor
// waits for one in progress, and once closed the group runs none.
TEST(TaskGroup, AnInlineBodyIsWaitedForAndNoneRunsOnceClosed) {
    auto owner = std::make_unique<Owner>();
    std::promise<void> entered;
    std::atomic<bool> ended{false};
    Owner* reached = owner.get();
    std::thread callback([&] {
        EXPECT_TRUE(reached->tasks->runInline([&] {
            entered.set_value();
            std::this_thread::sleep_for(50ms);
            reached->note("inline");
            ended = true;
        }));
    });
    entered.get_future().wait();
    std::shared_ptr<TaskGroup> group = owner->tasks;
    owner.reset();
    EXPECT_TRUE(ended);
    callback.join();

    bool ran = false;
    EXPECT_FALSE(group->runInline([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

// Inline inside a body of another group, the outer body still counts as inside its own group:
// its owner destroyed from there does not wait for it.
TEST(TaskGroup, AnInlineBodyInsideAnotherGroupsBodyLeavesThatBodysMark) {
    auto outer = std::make_unique<Owner>();
    Owner inner;
    std::promise<void> done;
    auto task = outer->tasks->start("outer", [&] {
        EXPECT_TRUE(inner.tasks->runInline([] {}));
        outer.reset();  // would wait for itself forever if the mark were lost
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    task->wait();
}

}  // namespace
}  // namespace kestrow
