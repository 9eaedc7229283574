/*
 * Checks how reads of observables are followed, first with withObservationTracking and then with
 * ObservedRender. A tracking runs a function, follows the observables it read and calls its
 * handler during the first write that changes one of them; after that it is spent, and following
 * on takes a new tracking. ObservedRender keeps following by itself, but renders again only when
 * the event loop turns, so several writes share one render. The tests therefore read counts
 * straight after a write for the first, and wait for the loop for the second.
 */
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/ObservedRender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace kestrow {
namespace {

struct Counter {
    Observable<int> count{1};
    Observable<std::string> label{"a"};
    // Goes through get(), so a tracking that calls this follows count without naming it.
    int doubled() const { return count.get() * 2; }
};

struct Appearance {
    Observable<bool> dark{false};
    Observable<std::vector<int>> widths{std::vector<int>{1, 2}};
    // Unlike the two above, this one notifies even when the value written equals the one held.
    ObservableAlways<int> pulse{0};
};

// Counts how often the onChange of one tracking runs.
struct Changes {
    int count = 0;
    // The handler holds a pointer to this object, so a Changes has to stay in place for as long as
    // a tracking may still call it.
    std::function<void()> handler() {
        return [this] { ++count; };
    }
};

TEST(ObservationTests, FollowsReadsOfTwoModelsAndThroughAComputedValueButNotOtherProperties) {
    Counter counter;
    Appearance appearance;
    auto renderBoth = [&] {
        (void)counter.doubled();
        (void)appearance.dark.get();
    };

    Changes fromComputed;
    withObservationTracking(renderBoth, fromComputed.handler());
    counter.label.set("b");  // not read
    EXPECT_EQ(fromComputed.count, 0);
    counter.count.set(5);
    EXPECT_EQ(fromComputed.count, 1);

    Changes fromOtherModel;
    // The first tracking was spent by the write to count, so renderBoth is tracked anew with its
    // own counter to see the second model followed.
    withObservationTracking(renderBoth, fromOtherModel.handler());
    appearance.dark.set(true);
    EXPECT_EQ(fromOtherModel.count, 1);
}

TEST(ObservationTests, ManyWritesGiveOneChangeAndEqualWritesNone) {
    Counter counter;
    Appearance appearance;
    Changes changes;
    withObservationTracking(
        [&] {
            (void)counter.count.get();
            (void)appearance.widths.get();
        },
        changes.handler());

    // The five writes from here leave count at 1 and widths at 1, 2, so the tracking is still
    // unspent when the real change comes.
    counter.count.set(1);
    appearance.widths.set({1, 2});                       // element-wise equal
    appearance.widths.modify([](std::vector<int>&) {});  // modified to the same value
    counter.count.modify([](int& value) { value = 1; });
    appearance.widths.modifyInPlace([](std::vector<int>&) { return false; });  // said to be unchanged
    EXPECT_EQ(changes.count, 0);

    appearance.widths.modifyInPlace([](std::vector<int>& widths) {
        widths.push_back(4);
        return true;
    });
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(appearance.widths.get(), (std::vector<int>{1, 2, 4}));
    // The tracking is spent by now, so these writes add nothing to the count of changes, but they
    // still take effect: widths goes from 1, 2, 4 to 1, 2, 4, 3 and then to empty.
    appearance.widths.modify([](std::vector<int>& widths) { widths.push_back(3); });
    counter.count.set(2);
    appearance.widths.set({});
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(appearance.widths.get(), std::vector<int>{});
    EXPECT_EQ(counter.count.get(), 2);
}

TEST(ObservationTests, AnAlwaysPropertyNotifiesOnEveryWriteEvenOfTheSameValue) {
    Appearance appearance;
    for (auto write : std::vector<std::function<void()>>{
             [&] { appearance.pulse.set(0); },
             [&] { appearance.pulse.modify([](int&) {}); },
             [&] { appearance.pulse.modify([](int& value) { ++value; }); },
         }) {
        // A tracking fires once, so each write gets a new one. Only the third write alters the
        // value, which is why pulse ends at 1.
        Changes changes;
        withObservationTracking([&] { (void)appearance.pulse.get(); }, changes.handler());
        write();
        EXPECT_EQ(changes.count, 1);
    }
    EXPECT_EQ(appearance.pulse.get(), 1);
}

TEST(ObservationTests, ObservablesMayGoWhileFollowedAndAFollowerMayDestroyWhatChanged) {
    auto counter = std::make_unique<Counter>();
    Appearance appearance;

    // The destroyed one never fires; the other still does.
    Changes changes;
    withObservationTracking(
        [&] {
            (void)counter->count.get();
            (void)appearance.dark.get();
        },
        changes.handler());
    counter.reset();
    appearance.dark.set(true);
    EXPECT_EQ(changes.count, 1);

    // Only destroyed ones: nothing ever fires.
    counter = std::make_unique<Counter>();
    Changes never;
    withObservationTracking([&] { (void)counter->label.get(); }, never.handler());
    counter.reset();
    EXPECT_EQ(never.count, 0);

    // The follower destroys the model whose write it is told of, and another tracking of the
    // same property still runs.
    counter = std::make_unique<Counter>();
    Changes second;
    // This handler destroys the observable while its set() is still running, so the notification
    // can't rely on the observable once a handler has been called.
    withObservationTracking([&] { (void)counter->count.get(); }, [&] { counter.reset(); });
    withObservationTracking([&] { (void)counter->count.get(); }, second.handler());
    counter->count.set(9);
    EXPECT_EQ(counter, nullptr);
    EXPECT_EQ(second.count, 1);
}

TEST(ObservationTests, ANestedTrackingCountsForTheEnclosingOneAndAFollowerMayTrackAgain) {
    Counter counter;
    Appearance appearance;
    Changes outer;
    Changes inner;
    withObservationTracking(
        [&] {
            (void)appearance.dark.get();
            // The outer function reads only dark itself; that a write to label reaches the outer
            // handler shows the inner reads are passed on.
            withObservationTracking([&] { (void)counter.label.get(); }, inner.handler());
        },
        outer.handler());
    counter.label.set("z");
    EXPECT_EQ(inner.count, 1);
    EXPECT_EQ(outer.count, 1);

    // Following again from inside onChange, and writing in the render, neither loops nor loses.
    int renders = 0;
    std::function<void()> follow = [&] {
        withObservationTracking(
            [&] {
                ++renders;
                (void)counter.count.get();
            },
            follow);
    };
    // One render here and one for each of the two writes make 3. A tracking begun inside the
    // handler must not be told of the write still being announced, or follow would call itself
    // without end.
    follow();
    counter.count.set(2);
    counter.count.set(3);
    EXPECT_EQ(renders, 3);
}

TEST(ObservedRenderTests, RendersAgainOnceOnTheNextTurnAfterManyWritesAndFollowsWhatItReadLast) {
    Counter counter;
    Appearance appearance;
    QObject owner;
    std::vector<std::string> rendered;
    // The first render runs in the constructor, so "1" is there before the event loop has turned.
    new ObservedRender(&owner, [&] {
        // Reads the label only in dark mode, as a view showing a part of itself would.
        std::string line = std::to_string(counter.count.get());
        if (appearance.dark.get()) {
            line += counter.label.get();
        }
        rendered.push_back(line);
    });
    EXPECT_EQ(rendered, std::vector<std::string>{"1"});

    counter.label.set("b");  // not read yet
    counter.count.set(2);
    counter.count.set(3);
    appearance.dark.set(true);
    EXPECT_EQ(rendered.size(), 1u);  // nothing happens before the event loop turns
    ASSERT_TRUE(QTest::qWaitFor([&] { return rendered.size() == 2; }));
    // The three writes to followed values gave one render. The label was not followed when it
    // became "b", but the render reads its current value, hence "3b".
    EXPECT_EQ(rendered.back(), "3b");

    counter.label.set("c");  // read now
    ASSERT_TRUE(QTest::qWaitFor([&] { return rendered.size() == 3; }));
    EXPECT_EQ(rendered.back(), "3c");
    // One more turn would bring out a second render scheduled by the same write.
    QCoreApplication::processEvents();
    EXPECT_EQ(rendered.size(), 3u);
}

TEST(ObservedRenderTests, StopsWhenItsOwnerGoesEvenWithARenderScheduled) {
    Counter counter;
    int renders = 0;
    auto owner = std::make_unique<QObject>();
    auto* render = new ObservedRender(owner.get(), [&] {
        ++renders;
        (void)counter.count.get();
    });
    counter.count.set(2);
    EXPECT_TRUE(render->isScheduled());
    owner.reset();
    QCoreApplication::processEvents();
    // The counter outlives the owner, so this write shows that the following has ended, not only
    // the render that was pending. The one render counted is the constructor's.
    counter.count.set(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(renders, 1);
}

}  // namespace
}  // namespace kestrow
