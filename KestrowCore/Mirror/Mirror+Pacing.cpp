#include "KestrowCore/Mirror/Mirror.h"

#include "KestrowCore/Mirror/MirrorPlanner.h"

#include <algorithm>

namespace kestrow {

// Under lock_: the viewer's share of the measured link, none while no rate is known.
std::optional<double> Mirror::attachedRate() const {
    return MirrorPlanner::linkShare(tuning_, linkRates_, std::nullopt);
}

void Mirror::setViewerAttached(bool attached) {
    std::lock_guard guard(lock_);
    viewerAttached_ = attached;
    const std::optional<double> rate = attached ? attachedRate() : std::nullopt;
    // A batch measuring the link keeps running unpaced; its probe sets the rate when it ends.
    if (batchPace_ && !batchProbing_) batchPace_->setRate(rate);
    for (const auto& pace : transferPaces_) pace->setRate(rate);
}

void Mirror::setHostsSessions(bool hosts) {
    {
        std::lock_guard watching(watching_);
        if (pace_.hostsSessions == hosts) return;
        pace_.hostsSessions = hosts;
    }
    keepPace();
}

std::optional<TransferPace> Mirror::beginTransfer(std::int64_t allowance) {
    std::lock_guard guard(lock_);
    const std::optional<double> share = attachedRate();
    auto pace = std::make_shared<OutputPace>(viewerAttached_ ? share : std::nullopt, allowance);
    transferPaces_.push_back(pace);
    return TransferPace{std::move(pace), share};
}

void Mirror::endTransfer(const std::shared_ptr<OutputPace>& pace) {
    std::lock_guard guard(lock_);
    std::erase(transferPaces_, pace);
}

std::map<std::string, std::string> Mirror::physicalRoots() const {
    std::lock_guard changing(changes_);
    return resolvedRoots_;
}

std::shared_ptr<OutputPace> Mirror::paceBatch() {
    std::unique_lock lock(lock_);
    std::int64_t measured = 0;
    for (const auto& sample : linkRates_) measured += sample.bytes;
    const bool probing = measured < tuning_.linkProbeBytes;
    auto pace = std::make_shared<OutputPace>(!probing && viewerAttached_ ? attachedRate() : std::nullopt, 0);
    batchPace_ = pace;
    batchProbing_ = probing;
    if (!probing) return pace;
    std::optional<Task> previous = std::move(probeTask_);
    const ContinuousClock::Instant deadline = clock_->now() + tuning_.linkProbe;
    probeTask_.emplace(Task::unparented(
        [weak = weak_from_this(), clock = clock_, deadline, pace] {
            try {
                clock->sleepUntil(deadline);
            } catch (...) {
            }
            if (auto mirror = weak.lock()) mirror->endProbe(pace);
        },
        "mirror link probe"));
    lock.unlock();
    if (previous) previous->cancelAndDetach();
    return pace;
}

// After its first stretch a measuring batch keeps to the viewer's share of the link, the
// stretch counted as a sample of it; without a viewer it goes on unpaced.
void Mirror::endProbe(const std::shared_ptr<OutputPace>& pace) {
    std::lock_guard guard(lock_);
    if (batchPace_ != pace || !batchProbing_) return;
    batchProbing_ = false;
    if (!viewerAttached_) {
        pace->setRate(std::nullopt);
        return;
    }
    std::optional<MirrorRateSample> head;
    if (const auto unpaced = pace->unpacedHead()) head = MirrorRateSample{unpaced->bytes, unpaced->seconds};
    pace->setRate(MirrorPlanner::linkShare(tuning_, linkRates_, head));
}

// What the link carried: the whole run when nothing held it back, else only its unpaced head.
void Mirror::noteBatchLink(const std::shared_ptr<OutputPace>& pace, std::int64_t carried, const RemoteRunResult& result) {
    if (!pace->hasPaced()) {
        noteRate(linkRates_, carried, secondsOf(result.outputSpan.value_or(result.elapsed)));
    } else if (const auto head = pace->unpacedHead()) {
        noteRate(linkRates_, head->bytes, head->seconds);
    }
}

void Mirror::endBatchPace(const std::shared_ptr<OutputPace>& pace) {
    std::optional<Task> probe;
    {
        std::lock_guard guard(lock_);
        if (batchPace_ != pace) return;
        batchPace_.reset();
        batchProbing_ = false;
        probe = std::move(probeTask_);
        probeTask_.reset();
    }
    if (probe) probe->cancelAndDetach();
}

}  // namespace kestrow
