/*
 * Checks a hub that hands each posted event to the streams subscribed at that moment. The tests
 * post from one or several threads, then end the streams by finishing, destroying, dropping or
 * cancelling, and compare what was read and how many subscribers remain. Where threads take part,
 * a latch or a join orders them, so a count is read at a known point.
 */
#include "KestrowBase/EventHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Returns only when the stream has ended, so the hub must be finished or destroyed first;
// otherwise next() would wait for another event.
std::vector<int> readToTheEnd(Stream<int>& stream) {
    std::vector<int> values;
    while (auto value = stream.next()) {
        values.push_back(*value);
    }
    return values;
}

TEST(EventHubTests, SubscribersGetWhatIsPostedAfterTheySubscribeInOrder) {
    EventHub<int> hub;
    hub.post(0);
    Stream<int> first = hub.subscribe();
    hub.post(1);
    Stream<int> second = hub.subscribe();
    hub.post(2);
    hub.post(3);
    EXPECT_EQ(hub.subscriberCount(), 2u);
    hub.finishAll();
    EXPECT_EQ(hub.subscriberCount(), 0u);
    hub.post(4);

    EXPECT_EQ(readToTheEnd(first), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(readToTheEnd(second), (std::vector<int>{2, 3}));
}

TEST(EventHubTests, EverySubscriberSeesEachProducersEventsInThatProducersOrder) {
    constexpr int producerCount = 4;
    constexpr int eventsEach = 1000;
    EventHub<int> hub;
    std::vector<std::map<int, std::vector<int>>> seen(3);
    std::vector<std::unique_ptr<Task>> subscribers;
    for (auto& byProducer : seen) {
        // The capture subscribes on the test's thread, before a producer starts, so no subscriber
        // can miss an early event. The shared pointer keeps the closure copyable whatever Stream
        // allows.
        subscribers.push_back(std::make_unique<Task>([&byProducer, stream = std::make_shared<Stream<int>>(hub.subscribe())] {
            while (auto event = stream->next()) {
                byProducer[*event / eventsEach].push_back(*event % eventsEach);
            }
        }));
    }
    std::vector<std::thread> producers;
    for (int producer = 0; producer < producerCount; ++producer) {
        producers.emplace_back([&hub, producer] {
            for (int index = 0; index < eventsEach; ++index) {
                // One number carries both parts: producer 2 at index 5 posts 2005, which the
                // subscriber splits into 2005 / 1000 = 2 and 2005 % 1000 = 5.
                hub.post(producer * eventsEach + index);
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // Comes after the joins, since an event posted after finishing reaches nobody, and before the
    // waits, since the subscribers' loops run until their streams end.
    hub.finishAll();

    std::vector<int> everyIndex(eventsEach);
    for (int index = 0; index < eventsEach; ++index) {
        everyIndex[index] = index;
    }
    for (std::size_t subscriber = 0; subscriber < seen.size(); ++subscriber) {
        subscribers[subscriber]->wait();
        for (int producer = 0; producer < producerCount; ++producer) {
            EXPECT_EQ(seen[subscriber][producer], everyIndex) << "subscriber " << subscriber << ", producer " << producer;
        }
    }
}

TEST(EventHubTests, ASubscriberLeavesTheTableWhenItsStreamEnds) {
    EventHub<int> hub;
    {
        Stream<int> dropped = hub.subscribe();
        EXPECT_EQ(hub.subscriberCount(), 1u);
    }
    EXPECT_EQ(hub.subscriberCount(), 0u);

    std::latch subscribed(1);
    Task cancelled([&] {
        Stream<int> stream = hub.subscribe();
        subscribed.count_down();
        while (stream.next()) {
        }
    });
    // Without the latch the count could be read before the task had subscribed.
    subscribed.wait();
    EXPECT_EQ(hub.subscriberCount(), 1u);
    hub.post(1);
    cancelled.cancel();
    cancelled.wait();
    EXPECT_EQ(hub.subscriberCount(), 0u);
    hub.post(2);
}

TEST(EventHubTests, ASubscriberOutlivingItsHubEndsSafely) {
    auto hub = std::make_unique<EventHub<int>>();
    Stream<int> stream = hub->subscribe();
    hub->post(7);
    hub.reset();
    EXPECT_EQ(readToTheEnd(stream), std::vector<int>{7});
}

TEST(EventHubTests, SubscribingAndLeavingWhilePostingKeepsTheTableSound) {
    EventHub<int> hub;
    std::atomic<bool> posting = true;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 2; ++poster) {
        posters.emplace_back([&] {
            for (int event = 0; posting; ++event) {
                hub.post(event);
            }
        });
    }
    std::vector<std::thread> visitors;
    for (int visitor = 0; visitor < 4; ++visitor) {
        visitors.emplace_back([&hub, visitor] {
            for (int round = 0; round < 300; ++round) {
                Stream<int> stream = hub.subscribe(StreamBuffering::newest(4));
                if ((round + visitor) % 2 == 0) {
                    stream.next();
                }
            }
        });
    }
    for (auto& visitor : visitors) {
        visitor.join();
    }
    // Cleared only once the visitors are joined: a visitor inside next() may need one more event
    // to come back.
    posting = false;
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(hub.subscriberCount(), 0u);
}

}  // namespace
}  // namespace kestrow
