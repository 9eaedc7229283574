/*
 * Checks a budget that grants channel leases by kind under a limit, on a clock that moves when a
 * test advances it. Requests that may have to wait run on tasks, so the test can free channels,
 * move the clock or cancel meanwhile. A channel counts as in use while its lease is held, and
 * lingers for 30 s after a lease that timed out or was dropped. Tests let the expected sleepers
 * gather before advancing the clock, because a sleep begun afterwards would count from the later
 * time.
 */
#include "KestrowCore/Remote/RemoteChannelBudget.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/RemoteError.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using ChannelKind = RemoteChannelKind;
using Lease = std::shared_ptr<RemoteChannelLease>;

struct BudgetFixture : ::testing::Test {
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<RemoteChannelBudget> budget = RemoteChannelBudget::make(10, 30s, clock);

    // Runs on the calling thread, so callers ask for no more than the limit: a request that had to
    // wait would sleep on a clock nobody advances.
    std::vector<Lease> take(ChannelKind kind, int count) {
        std::vector<Lease> leases;
        for (int i = 0; i < count; ++i) leases.push_back(budget->lease(kind, 1s));
        return leases;
    }

    // A lease waiting on a task of its own; `granted` is set once it is granted.
    struct Waiting {
        // Atomic because tests read it while the task may still run; `lease` and `error` are read
        // after waiting for the task.
        std::atomic<bool> granted{false};
        Lease lease;
        std::exception_ptr error;
        std::optional<Task> task;
    };
    // Returns once usage shows one more waiter, which fixes the order in which requests queue. A
    // request granted at once fails that check.
    std::unique_ptr<Waiting> wait(ChannelKind kind, Duration patience = 600s) {
        auto waiting = std::make_unique<Waiting>();
        const std::int64_t before = budget->usage().waiting;
        waiting->task.emplace([this, kind, patience, w = waiting.get()] {
            try {
                w->lease = budget->lease(kind, patience);
                w->granted = true;
            } catch (...) {
                w->error = std::current_exception();
            }
        });
        EXPECT_TRUE(testing::eventually([&] { return budget->usage().waiting == before + 1; }));
        return waiting;
    }
};

TEST_F(BudgetFixture, LimitsBelowThreeBecomeTwoAndNoneRestoresTen) {
    EXPECT_EQ(RemoteChannelBudget::make(1, 30s, clock)->usage().limit, 2);
    budget->setLimit(0);
    EXPECT_EQ(budget->usage().limit, 2);
    budget->setLimit(3);
    EXPECT_EQ(budget->usage().limit, 3);
    budget->setLimit(std::nullopt);
    EXPECT_EQ(budget->usage().limit, 10);
}

// Terminals leave the watch, a command and a file read their channels; one always opens.
TEST_F(BudgetFixture, TerminalsLeaveRoomForTheWorkAPersonWaitsOn) {
    // The room is the limit less 4, but at least 1: 10 gives 6 and 5 gives 1, while 3 would give
    // -1 and so gets 1.
    const std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> cases{
        {std::nullopt, 6}, {10, 6}, {100, 96}, {5, 1}, {3, 1}, {1, 1}};
    for (const auto& [limit, room] : cases) {
        budget->setLimit(limit);
        EXPECT_EQ(budget->terminalRoom(), room) << limit.value_or(-1);
    }
    budget->setLimit(10);
    budget->setTerminals(budget->terminalRoom());
    // With every terminal open, the watch, a file read and a command are all granted at once.
    const Lease watch = budget->lease(ChannelKind::watch, 1s);
    const Lease file = budget->lease(ChannelKind::file, 1s);
    const Lease script = budget->lease(ChannelKind::script, 1s);
    // `held` is keyed by kind, so this counts three kinds, not three leases.
    EXPECT_EQ(budget->usage().held.size(), 3u);
}

TEST_F(BudgetFixture, ScriptsPassWaitingFetchesAndAreAdmittedFirst) {
    auto held = take(ChannelKind::script, 9);
    // Nine of ten channels are held, yet the fetch waits: the last free one goes to the script
    // asked for next.
    auto fetch = wait(ChannelKind::fetch);
    Lease script = budget->lease(ChannelKind::script, 1s);
    auto second = wait(ChannelKind::script);
    EXPECT_FALSE(fetch->granted);

    // Terminals, watches and probes open beyond the limit.
    Lease probe = budget->lease(ChannelKind::probe, 0s);
    EXPECT_EQ(budget->usage().inUse(), 11);
    probe->release(false);

    // The second release of the same lease must change nothing: 10 scripts less 1, plus `second`,
    // makes the 10 checked below.
    held.back()->release(false);
    held.back()->release(false);
    second->task->wait();
    EXPECT_TRUE(second->granted);
    EXPECT_FALSE(fetch->granted);
    EXPECT_EQ(budget->usage().held.at(ChannelKind::script), 10);
    // The first pop destroys the released lease; the second drops an unreleased one, which
    // lingers. Once `second` and `script` are released, 7 are held and 1 lingers, and at 8 of 10
    // the fetch gets in.
    held.pop_back();
    held.pop_back();
    second->lease->release(false);
    script->release(false);
    fetch->task->wait();
    EXPECT_TRUE(fetch->granted);
}

TEST_F(BudgetFixture, FileLeasesAreRefusedAtOnceWhenTerminalsLeaveTooLittle) {
    budget->setLimit(3);
    budget->setTerminals(2);
    // One channel is left (3 - 2), too little for a file. The clock stands still, so a request
    // that used its 10 s would hang here rather than throw.
    EXPECT_THROW(budget->lease(ChannelKind::file, 10s), ProjectFileError);
    budget->setTerminals(1);
    Lease watch = budget->lease(ChannelKind::watch, 0s);
    EXPECT_THROW(budget->lease(ChannelKind::file, 10s), ProjectFileError);
    EXPECT_EQ(budget->usage().waiting, 0);
    budget->setTerminals(-1);
    EXPECT_EQ(budget->usage().terminals, 0);
}

TEST_F(BudgetFixture, AWaitEndsOnceByTimeOutOrCancellation) {
    auto held = take(ChannelKind::script, 10);
    auto script = wait(ChannelKind::script, 5s);
    auto file = wait(ChannelKind::file, 5s);
    clock->waitForSleepers(2);
    clock->advance(5s);
    script->task->wait();
    file->task->wait();
    try {
        std::rethrow_exception(script->error);
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::refused("every channel the computer allows was in use"));
    }
    EXPECT_THROW(std::rethrow_exception(file->error), ProjectFileError);

    auto cancelled = wait(ChannelKind::script);
    cancelled->task->cancel();
    cancelled->task->wait();
    EXPECT_FALSE(cancelled->granted);
    EXPECT_EQ(budget->usage().waiting, 0);
    const RemoteChannelBudget::Usage before = budget->usage();
    // The loop holds the task until it sees its cancellation. A probe may go beyond the limit, so
    // the cancellation, not the full budget, is what makes the lease throw.
    Task already([&] {
        while (!Task::isCancelled()) std::this_thread::yield();
        EXPECT_THROW(budget->lease(ChannelKind::probe, 1s), CancellationError);
    });
    already.cancel();
    already.wait();
    EXPECT_EQ(budget->usage(), before);
}

TEST_F(BudgetFixture, TimedOutAndDroppedLeasesLingerThenAdmitWaiters) {
    budget->setLimit(3);
    auto held = take(ChannelKind::script, 3);
    held[0]->release(true);
    // The first release decides: this one can't turn the timed-out lease into a free channel.
    held[0]->release(false);
    held[1].reset();  // dropped without a release: counted as timed out
    EXPECT_EQ(budget->usage().lingering, 2);
    EXPECT_EQ(budget->usage().held.at(ChannelKind::script), 1);
    auto waiting = wait(ChannelKind::script);
    // Two lingering channels and the waiter sleep on the clock; the waiter's 600 s outlast the 30
    // s step.
    clock->waitForSleepers(3);
    clock->advance(30s);
    waiting->task->wait();
    EXPECT_TRUE(waiting->granted);
    EXPECT_EQ(budget->usage().lingering, 0);

    budget->noteRefused();
    budget->setTerminals(1);
    EXPECT_EQ(budget->usage().lingering, 1);
    // Clears lingering channels and terminals but keeps the held leases, `held[2]` and the
    // waiter's.
    budget->newMaster();
    EXPECT_EQ(budget->usage().lingering, 0);
    EXPECT_EQ(budget->usage().terminals, 0);
    EXPECT_EQ(budget->usage().held.at(ChannelKind::script), 2);
}

// Refusals the machine made are a guess at channels the budget does not know of: file work,
// which a person waits on, does not wait for them (it tries, and says why should the machine
// refuse it too), while commands do. Channels known to be held when their lease timed out count
// for files as well.
TEST_F(BudgetFixture, FileWorkDoesNotWaitForChannelsOnlyGuessedFromRefusals) {
    budget->setTerminals(6);
    Lease watch = budget->lease(ChannelKind::watch, 0s);
    budget->noteRefused();
    budget->noteRefused();
    Lease file;
    // On a task, so that a file that waits after all can be cancelled and reported instead of
    // blocking the test.
    Task reading([&] { file = budget->lease(ChannelKind::file, 600s); });
    const bool granted = testing::eventually([&] { return reading.isFinished(); });
    if (!granted) reading.cancel();
    reading.wait();
    ASSERT_TRUE(granted && file) << "the file waited for the refusals' 30 s";
    // 6 terminals, the watch, the file and 2 refusals fill the 10 channels, so the script has to
    // wait out the refusals.
    auto script = wait(ChannelKind::script);
    EXPECT_FALSE(script->granted);
    clock->waitForSleepers(3);
    clock->advance(30s);
    script->task->wait();
    EXPECT_TRUE(script->granted);

    file->release(true);
    script->lease->release(true);
    EXPECT_EQ(budget->usage().lingering, 2);
    // 6 terminals, the watch and 2 lingering leases make 9; the one channel left is too little for
    // a file.
    auto waitingFile = wait(ChannelKind::file);
    clock->waitForSleepers(3);
    EXPECT_FALSE(waitingFile->granted);
    clock->advance(30s);
    waitingFile->task->wait();
    EXPECT_TRUE(waitingFile->granted);
}

}  // namespace
}  // namespace kestrow
