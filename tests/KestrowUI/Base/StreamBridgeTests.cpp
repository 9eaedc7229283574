#include "KestrowUI/Base/StreamBridge.h"

#include "KestrowBase/EventHub.h"
#include "KestrowBase/Stream.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

TEST(StreamBridgeTests, DeliversACoreStreamInOrderOnTheMainThreadAndEndsWithIt) {
    auto made = Stream<std::unique_ptr<int>>::make();
    auto stream = std::move(made.first);
    auto continuation = made.second;
    QObject owner;
    std::vector<int> delivered;
    bool offTheMainThread = false;
    bridgeStream<std::unique_ptr<int>>(&owner, std::move(stream), [&](std::unique_ptr<int> value) {
        offTheMainThread = offTheMainThread || QThread::currentThread() != owner.thread();
        delivered.push_back(*value);
    });
    auto producer = continuation;
    std::thread producing([producer] {
        for (int value = 0; value < 500; ++value) {
            producer.yield(std::make_unique<int>(value));
        }
        producer.finish();
    });
    producing.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 500; }));
    std::vector<int> expected(500);
    for (int value = 0; value < 500; ++value) {
        expected[value] = value;
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_FALSE(offTheMainThread);
    // The reader read the end, which ends the stream on the consumer's side too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return continuation.isTerminated(); }));
}

// What comes while the main thread is busy is handed over in one delivery, in the stream's
// order, prepared on the worker; the bridge ends with the stream.
TEST(StreamBridgeTests, InBatchesWhatCameWhileTheMainThreadWasBusyArrivesInOneDelivery) {
    auto [stream, continuation] = Stream<int>::make();
    QObject owner;
    std::vector<std::vector<std::string>> batches;
    std::atomic<int> prepared{0};
    bool preparedOnTheMainThread = false;
    bridgeStreamInBatches<int, std::string>(
        &owner, std::move(stream),
        [&](int value) {
            preparedOnTheMainThread = preparedOnTheMainThread || QThread::currentThread() == owner.thread();
            ++prepared;
            return std::to_string(value);
        },
        [&](std::vector<std::string> batch) { batches.push_back(std::move(batch)); });
    for (int value = 0; value < 100; ++value) continuation.yield(value);
    continuation.finish();
    // The main thread turns no event until the worker has prepared them all: the first call
    // waiting takes every one but perhaps the last, which the worker may still be placing.
    while (prepared.load() < 100) std::this_thread::yield();
    std::vector<std::string> delivered;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        delivered.clear();
        for (const auto& batch : batches) delivered.insert(delivered.end(), batch.begin(), batch.end());
        return delivered.size() == 100;
    }));
    for (int value = 0; value < 100; ++value) EXPECT_EQ(delivered[static_cast<std::size_t>(value)], std::to_string(value));
    EXPECT_LE(batches.size(), 2U);
    EXPECT_FALSE(preparedOnTheMainThread);
    EXPECT_TRUE(QTest::qWaitFor([&] { return continuation.isTerminated(); }));
}

// Each element is made into what the main thread takes on the worker, and the made values
// arrive in the stream's order.
TEST(StreamBridgeTests, PreparesEachElementOnTheWorkerAndDeliversThePreparedOnesInOrder) {
    auto [stream, continuation] = Stream<int>::make();
    QObject owner;
    std::vector<std::string> delivered;
    bool preparedOnTheMainThread = false;
    bool deliveredOffTheMainThread = false;
    bridgeStream<int, std::string>(
        &owner, std::move(stream),
        [&](int value) {
            preparedOnTheMainThread = preparedOnTheMainThread || QThread::currentThread() == owner.thread();
            return std::to_string(value * 2);
        },
        [&](std::string value) {
            deliveredOffTheMainThread = deliveredOffTheMainThread || QThread::currentThread() != owner.thread();
            delivered.push_back(std::move(value));
        });
    for (int value = 0; value < 100; ++value) continuation.yield(value);
    continuation.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 100; }));
    for (int value = 0; value < 100; ++value) EXPECT_EQ(delivered[static_cast<std::size_t>(value)], std::to_string(value * 2));
    EXPECT_FALSE(preparedOnTheMainThread);
    EXPECT_FALSE(deliveredOffTheMainThread);
}

TEST(StreamBridgeTests, AGoneOwnerStopsDeliveryAtOnceAndWakesTheBlockedReaderWithoutWaitingForIt) {
    EventHub<std::string> hub;
    auto owner = std::make_unique<QObject>();
    std::vector<std::string> delivered;
    bridgeStream<std::string>(owner.get(), hub, [&](std::string event) {
        delivered.push_back(event);
        if (event == "first") {
            owner.reset();  // the owner goes while later events are already on their way
        }
    });
    EXPECT_EQ(hub.subscriberCount(), 1u);
    hub.post("first");
    hub.post("second");
    hub.post("third");
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner == nullptr; }));
    // The reader, blocked in next() by now or soon, leaves the hub on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.subscriberCount() == 0; }));
    hub.post("after");
    QTest::qWait(0);
    EXPECT_EQ(delivered, std::vector<std::string>{"first"});
}

TEST(StreamBridgeTests, AnOwnerGoneWhileTheReaderWaitsEndsTheSubscription) {
    EventHub<int> hub;
    auto owner = std::make_unique<QObject>();
    int delivered = 0;
    bridgeStream<int>(owner.get(), hub, [&](int) { ++delivered; });
    hub.post(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 1; }));
    owner.reset();  // the reader is blocked in next(): nothing more was posted
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.subscriberCount() == 0; }));
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace kestrow
