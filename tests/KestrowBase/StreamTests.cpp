/*
 * Checks a stream that carries elements from continuations, the producing side, to a consumer that
 * blocks in next(). Finishing refuses further yields but lets buffered elements be read before
 * next() gives an empty optional. The tests cover limited buffers, the ways a stream can end, and
 * the handler that must run once for whichever end comes. Copies of a continuation share one
 * stream, which also ends when the last copy goes.
 */
#include "KestrowBase/Stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using IntStream = Stream<int>;

// Blocks until the stream ends, so callers must make sure that it does. The loop tests the
// optional and not the number, so an element of 0 does not stop it.
std::vector<int> readToTheEnd(IntStream& stream) {
    std::vector<int> values;
    while (auto value = stream.next()) {
        values.push_back(*value);
    }
    return values;
}

TEST(StreamTests, DeliversInOrderAndEndsAfterFinish) {
    auto [stream, continuation] = IntStream::make();
    EXPECT_TRUE(continuation.yield(1));
    EXPECT_TRUE(continuation.yield(2));
    continuation.finish();
    // The end takes effect for producers at once, although 1 and 2 are still unread.
    EXPECT_FALSE(continuation.yield(3));
    EXPECT_TRUE(continuation.isTerminated());

    EXPECT_EQ(readToTheEnd(stream), (std::vector<int>{1, 2}));
    EXPECT_EQ(stream.next(), std::nullopt);

    IntStream ended = IntStream::finished();
    EXPECT_EQ(ended.next(), std::nullopt);
    // A default-made continuation belongs to no stream and refuses elements.
    EXPECT_FALSE(IntStream::Continuation().yield(1));
}

TEST(StreamTests, BufferingPoliciesKeepTheRightElements) {
    struct Case {
        const char* name;
        StreamBuffering buffering;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"unbounded", StreamBuffering::unbounded(), {1, 2, 3, 4, 5}},
        {"newest 2", StreamBuffering::newest(2), {4, 5}},
        {"oldest 2", StreamBuffering::oldest(2), {1, 2}},
        {"newest 0", StreamBuffering::newest(0), {}},
        {"oldest 0", StreamBuffering::oldest(0), {}},
    };
    for (const Case& policyCase : cases) {
        SCOPED_TRACE(policyCase.name);
        auto [stream, continuation] = IntStream::make(policyCase.buffering);
        for (int value = 1; value <= 5; ++value) {
            EXPECT_TRUE(continuation.yield(value)) << "a bounded buffer drops, it does not terminate";
        }
        continuation.finish();
        EXPECT_EQ(readToTheEnd(stream), policyCase.kept);
    }

    // Reading makes room again.
    auto [stream, continuation] = IntStream::make(StreamBuffering::newest(2));
    for (int value : {1, 2, 3}) {
        continuation.yield(value);
    }
    EXPECT_EQ(stream.next(), 2);
    for (int value : {4, 5}) {
        continuation.yield(value);
    }
    continuation.finish();
    EXPECT_EQ(readToTheEnd(stream), (std::vector<int>{4, 5}));
}

TEST(StreamTests, AWaitingConsumerIsHandedAnElementABufferWithoutRoomWouldDrop) {
    for (StreamBuffering buffering : {StreamBuffering::newest(0), StreamBuffering::oldest(0)}) {
        auto made = IntStream::make(buffering);
        IntStream& stream = made.first;
        IntStream::Continuation& continuation = made.second;
        std::atomic<bool> received = false;
        std::optional<int> value;
        Task consumer([&] {
            value = stream.next();
            received = true;
        });
        auto giveUpAt = std::chrono::steady_clock::now() + 10s;
        // Nothing tells the test when the consumer is really blocked, and elements yielded before
        // that are dropped. So it keeps yielding until one gets through, and for the same reason
        // does not check which number arrived.
        for (int next = 1; !received && std::chrono::steady_clock::now() < giveUpAt; ++next) {
            continuation.yield(next);
            std::this_thread::sleep_for(1ms);
        }
        // Releases a consumer that never received anything, so that wait() returns and the check
        // below fails instead of the test hanging.
        continuation.finish();
        consumer.wait();
        EXPECT_TRUE(value.has_value());
    }
}

TEST(StreamTests, TerminationHandlerRunsExactlyOnceHoweverTheStreamEnds) {
    enum class Ending { finishReadToTheEnd, consumerDropped, consumerCancelledWhileWaiting, lastContinuationDropped };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {
        {"finish read to the end", Ending::finishReadToTheEnd},
        {"consumer dropped with elements buffered", Ending::consumerDropped},
        {"consumer cancelled while waiting", Ending::consumerCancelledWhileWaiting},
        {"last continuation dropped", Ending::lastContinuationDropped},
    };
    for (const Case& endingCase : cases) {
        SCOPED_TRACE(endingCase.name);
        auto made = IntStream::make();
        std::optional<IntStream> stream(std::move(made.first));
        std::optional<IntStream::Continuation> continuation(made.second);
        // Leaves the optional holding the only continuation. With this second copy alive, dropping
        // that one would not end the stream and the last case would block in its read.
        made.second = {};
        std::atomic<int> runs = 0;
        std::atomic<int> yieldInsideHandler = -1;  // -1: not tried
        continuation->setOnTermination([&] {
            ++runs;
            // Calls back into the stream: would deadlock if the handler ran under its lock.
            if (continuation) {
                yieldInsideHandler = continuation->yield(0) ? 1 : 0;
            }
        });
        continuation->yield(1);

        switch (endingCase.ending) {
        case Ending::finishReadToTheEnd:
            continuation->finish();
            // One element is still buffered, so the handler has to wait until the consumer reaches
            // the end.
            EXPECT_EQ(runs, 0) << "ran before the consumer read the end";
            EXPECT_EQ(readToTheEnd(*stream), std::vector<int>{1});
            break;
        case Ending::consumerDropped:
            stream.reset();
            break;
        case Ending::consumerCancelledWhileWaiting: {
            // Empties the buffer so that the next read has to wait.
            EXPECT_EQ(stream->next(), 1);
            std::latch waiting(1);
            // Starts with a value so that an empty answer can only have come from next().
            std::optional<int> answer = 99;
            Task consumer([&] {
                waiting.count_down();
                answer = stream->next();
            });
            waiting.wait();
            // The latch shows just that the consumer is about to call next(); the pause gives it
            // time to block there.
            std::this_thread::sleep_for(20ms);
            consumer.cancel();
            consumer.wait();
            EXPECT_EQ(answer, std::nullopt);
            break;
        }
        case Ending::lastContinuationDropped:
            continuation.reset();
            EXPECT_EQ(readToTheEnd(*stream), std::vector<int>{1});
            break;
        }
        EXPECT_EQ(runs, 1);
        // Accepts both 0, a refused yield, and -1: when the last continuation is dropped, the
        // handler may find none left to try.
        EXPECT_NE(yieldInsideHandler, 1) << "the ended stream took an element";

        // Whatever survived the ending is used once more and then dropped; none of it may run the
        // handler a second time.
        if (continuation) {
            EXPECT_FALSE(continuation->yield(2));
            EXPECT_TRUE(continuation->isTerminated());
            continuation->finish();
        }
        if (stream) {
            EXPECT_EQ(stream->next(), std::nullopt);
        }
        stream.reset();
        continuation.reset();
        EXPECT_EQ(runs, 1);
    }
}

TEST(StreamTests, AHandlerSetAfterTheEndRunsAtOnce) {
    auto [stream, continuation] = IntStream::make();
    continuation.finish();
    // The end is read before a handler exists, so setting one must run it within the call.
    EXPECT_EQ(stream.next(), std::nullopt);
    int runs = 0;
    continuation.setOnTermination([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(StreamTests, ConcurrentProducersLoseNothingAndKeepTheirOwnOrder) {
    constexpr int producerCount = 4;
    constexpr int valuesEach = 2000;
    auto [stream, continuation] = IntStream::make();
    std::vector<std::thread> producers;
    for (int producer = 0; producer < producerCount; ++producer) {
        producers.emplace_back([producer, copy = continuation] {
            for (int index = 0; index < valuesEach; ++index) {
                // Gives each producer its own range, from which the reader recovers both parts:
                // 4321 is index 321 of producer 2.
                copy.yield(producer * valuesEach + index);
            }
        });
    }
    // Without this the loop below would never see an end, because the test's own copy would keep
    // the stream open.
    continuation = {};  // the producers' copies finish the stream when they go

    std::map<int, int> lastIndexOf;
    int received = 0;
    while (auto value = stream.next()) {
        int producer = *value / valuesEach;
        int index = *value % valuesEach;
        auto last = lastIndexOf.find(producer);
        if (last != lastIndexOf.end()) {
            // Strictly rising indices also rule out duplicates, so the final count of 8000 means
            // that each value arrived exactly once.
            ASSERT_LT(last->second, index) << "producer " << producer << " out of order";
        }
        lastIndexOf[producer] = index;
        ++received;
    }
    for (auto& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(received, producerCount * valuesEach);
}

TEST(StreamTests, AnEndHandleWakesABlockedReaderFromAnotherThreadAndRefusesLaterYields) {
    auto [stream, continuation] = IntStream::make();
    std::atomic<int> terminations = 0;
    continuation.setOnTermination([&] { ++terminations; });
    // Taken before the stream is moved into the reader thread; the handle must still reach it
    // there.
    IntStream::EndHandle endHandle = stream.endHandle();
    continuation.yield(1);

    std::latch firstRead(1);
    std::vector<int> read;
    std::thread reader([&, consumer = std::move(stream)]() mutable {
        read.push_back(*consumer.next());
        firstRead.count_down();
        // Blocks: nothing more comes until the handle ends the stream.
        EXPECT_EQ(consumer.next(), std::nullopt);
        EXPECT_EQ(consumer.next(), std::nullopt);
    });
    // Makes sure 1 has been read before the end, so the reader's second next() finds an empty
    // buffer.
    firstRead.wait();
    endHandle.end();
    reader.join();

    EXPECT_EQ(read, std::vector<int>{1});
    EXPECT_FALSE(continuation.yield(2));
    EXPECT_TRUE(continuation.isTerminated());
    endHandle.end();  // ending twice, and after the stream has gone, does nothing
    EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace kestrow
