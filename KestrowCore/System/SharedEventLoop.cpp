#include "KestrowCore/System/SharedEventLoop.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrow {

namespace {

constexpr const char* loopLabel = "co.hollowbay.Kestrow.pty";

// The loops of clocks other than the computer's. A loop goes once nothing but itself holds its
// clock: no owner is left on it then, as every owner holds its clock.
class OtherClockLoops {
public:
    SharedEventLoop& forClock(const std::shared_ptr<const ContinuousClock>& clock) {
        std::vector<std::unique_ptr<SharedEventLoop>> unused;
        std::lock_guard lock(mutex_);
        for (auto entry = loops_.begin(); entry != loops_.end();) {
            if (entry->first != clock.get() && entry->second->onlyHoldsItsClock()) {
                unused.push_back(std::move(entry->second));
                entry = loops_.erase(entry);
            } else {
                ++entry;
            }
        }
        auto& loop = loops_[clock.get()];
        if (!loop) loop = std::make_unique<SharedEventLoop>(loopLabel, clock);
        return *loop;
    }

private:
    std::mutex mutex_;
    std::map<const ContinuousClock*, std::unique_ptr<SharedEventLoop>> loops_;
};

}  // namespace

SharedEventLoop& SharedEventLoop::forClock(const std::shared_ptr<const ContinuousClock>& clock) {
    // Statics: their threads are stopped and joined as the process ends, before its leak check.
    static SharedEventLoop computers(loopLabel, nullptr);
    static OtherClockLoops others;
    if (!clock || dynamic_cast<const SystemContinuousClock*>(clock.get()) != nullptr) return computers;
    return others.forClock(clock);
}

SharedEventLoop::SharedEventLoop(std::string label, std::shared_ptr<const ContinuousClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemContinuousClock>()),
      thread_(std::move(label), clock_, [this] { return releaseDone(); }),
      ownClockHolds_(clock_.use_count()) {}

SharedEventLoop::~SharedEventLoop() {
    thread_.stop();
    // The thread has ended: no handler runs any more, and the owners go here. Those still
    // watching (a child that outlives the process) let go of their handlers first, which could
    // otherwise hold them for good.
    for (auto& [key, owner] : kept_) owner->leaveLoop();
    kept_.clear();
}

bool SharedEventLoop::post(std::shared_ptr<Owner> owner, std::function<void()> work) {
    return thread_.post([this, owner = std::move(owner), work = std::move(work)]() mutable {
        // Kept first: the work may leave handlers on the loop even when it throws.
        Owner* key = owner.get();
        kept_.try_emplace(key, std::move(owner));
        work();
    });
}

bool SharedEventLoop::releaseDone() {
    std::vector<std::shared_ptr<Owner>> released;
    for (auto entry = kept_.begin(); entry != kept_.end();) {
        if (entry->second->isDoneWatching()) {
            entry->second->leaveLoop();
            released.push_back(std::move(entry->second));
            entry = kept_.erase(entry);
        } else {
            ++entry;
        }
    }
    // Let go outside the walk: an owner's last reference may go with it.
    released.clear();
    return kept_.empty();
}

}  // namespace kestrow
