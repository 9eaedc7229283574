/*
 * Keeps a total of leased bytes under one mutex and makes line leases wait their turn in a queue
 * of tickets. A request for a line queues unless its thread already holds one, waits until it is
 * first and fits, and adds its bytes; the returned `Lease` carries them and gives them back when
 * it ends. Holds add to the same total but never queue. Waiters are all woken together, because
 * only the one with the front ticket can go on.
 */
#include "KestrowProviders/Kit/LongLineBudget.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Tunables/JSONLFileTunables.h"

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

// Leases the current thread holds, of any budget.
thread_local int leasesOnThisThread = 0;

}  // namespace

LongLineBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      isHold_(other.isHold_) {}

LongLineBudget::Lease& LongLineBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        isHold_ = other.isHold_;
    }
    return *this;
}

LongLineBudget::Lease::~Lease() { release(); }

void LongLineBudget::Lease::release() {
    if (!budget_) return;
    std::exchange(budget_, nullptr)->giveBack(std::exchange(bytes_, 0), isHold_);
}

LongLineBudget::LongLineBudget(std::size_t bytes) : bytes_(bytes) {}

LongLineBudget& LongLineBudget::shared() {
    static LongLineBudget budget(JSONLFileTunables::mostLongLineBytesHeld);
    return budget;
}

bool LongLineBudget::grants(std::uint64_t ticket, std::size_t bytes) const {
    // Needs the lock and a queue that is not empty. Holds do not count in `lineLeases_`: with a
    // budget of 100 and holds of 30, a line of 90 is granted while no other line is leased, and
    // the total becomes 120.
    return queue_.front() == ticket && (lineLeases_ == 0 || leased_ + bytes <= bytes_);
}

LongLineBudget::Lease LongLineBudget::lease(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    if (leasesOnThisThread == 0) {
        const std::uint64_t ticket = nextTicket_++;
        queue_.push_back(ticket);
        if (!changed_.wait(lock, Task::currentStopToken(), [&] { return grants(ticket, bytes); })) {
            // The ticket may stand anywhere in the queue by now; left there, it would reach the
            // front and block everyone behind it.
            std::erase(queue_, ticket);
            lock.unlock();
            // The one behind it may fit now.
            changed_.notify_all();
            throw CancellationError();
        }
        queue_.pop_front();
    }
    leased_ += bytes;
    ++lineLeases_;
    mostLeased_ = std::max(mostLeased_, leased_);
    ++leasesOnThisThread;
    lock.unlock();
    // The one behind may fit beside it.
    changed_.notify_all();
    return Lease(this, bytes, false);
}

std::optional<LongLineBudget::Lease> LongLineBudget::tryHold(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() || leased_ + bytes > bytes_) return std::nullopt;
    leased_ += bytes;
    mostLeased_ = std::max(mostLeased_, leased_);
    return Lease(this, bytes, true);
}

void LongLineBudget::giveBack(std::size_t bytes, bool isHold) {
    {
        std::lock_guard lock(mutex_);
        leased_ -= bytes;
        if (!isHold) --lineLeases_;
    }
    // The count belongs to the current thread, so a line lease has to end on the thread that took
    // it.
    if (!isHold) --leasesOnThisThread;
    changed_.notify_all();
}

std::size_t LongLineBudget::leased() const {
    std::lock_guard lock(mutex_);
    return leased_;
}

std::size_t LongLineBudget::mostLeased() const {
    std::lock_guard lock(mutex_);
    return mostLeased_;
}

std::size_t LongLineBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace kestrow
