/*
 * Checks that a coroutine can tell, after a co_await, whether the object it belongs to still
 * exists, for a QObject and for a class held by shared_ptr. Each refresh takes a guard from
 * guardOwner before it sleeps and asks it on waking, before touching a member. The clock is moved
 * by hand, so the test can destroy two of the four owners while their coroutines sleep.
 */
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/UITask.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// A model whose refresh outlives it when the model goes mid-way.
class WidgetModel : public QObject {
public:
    explicit WidgetModel(AwaitableClock& clock, std::vector<std::string>& log) : clock_(clock), log_(log) {}

    QCoro::Task<> refresh() {
        auto guard = guardOwner(this);
        // Whatever the coroutine needs once the model may be gone is taken before the await.
        std::vector<std::string>& log = log_;
        co_await clock_.sleep(1s);
        if (guard.gone()) {
            log.push_back("gone");
            co_return;
        }
        title.set("refreshed");
        log.push_back("refreshed");
    }

    Observable<std::string> title;

private:
    AwaitableClock& clock_;
    std::vector<std::string>& log_;
};

class SharedModel : public std::enable_shared_from_this<SharedModel> {
public:
    // The clock and the log come as parameters, so the coroutine can use them without reaching
    // through a model that may be gone.
    QCoro::Task<> refresh(AwaitableClock& clock, std::vector<std::string>& log) {
        auto guard = guardOwner(this);
        co_await clock.sleep(1s);
        // The locked pointer keeps the model alive while its name is read, and is empty when the
        // model is gone.
        auto self = guard.lock();
        log.push_back(self ? "refreshed " + self->name : "gone");
    }
    std::string name = "shared";
};

TEST(OwnerGuardTests, ACoroutineSeesItsOwnerGoneAfterAnAwaitForQObjectsAndSharedModels) {
    ManualAwaitableClock clock;
    std::vector<std::string> log;

    auto kept = std::make_unique<WidgetModel>(clock, log);
    auto dropped = std::make_unique<WidgetModel>(clock, log);
    UITask keptRefresh([&](std::stop_token) { return kept->refresh(); });
    UITask droppedRefresh([&, model = dropped.get()](std::stop_token) { return model->refresh(); });
    auto shared = std::make_shared<SharedModel>();
    // Captures a raw pointer: a copy of the shared_ptr would keep the model alive past
    // shared.reset().
    UITask sharedRefresh([&, model = shared.get()](std::stop_token) { return model->refresh(clock, log); });
    auto alive = std::make_shared<SharedModel>();
    UITask aliveRefresh([&](std::stop_token) { return alive->refresh(clock, log); });
    // Each refresh has to be asleep, its guard taken, before an owner is destroyed.
    ASSERT_TRUE(clock.waitForSleepers(4));

    dropped.reset();
    shared.reset();
    clock.advance(1s);
    // The entries follow the order in which the tasks were started: kept, dropped, shared, alive.
    EXPECT_EQ(log, (std::vector<std::string>{"refreshed", "gone", "gone", "refreshed shared"}));
    EXPECT_EQ(kept->title.get(), "refreshed");
}

}  // namespace
}  // namespace kestrow
