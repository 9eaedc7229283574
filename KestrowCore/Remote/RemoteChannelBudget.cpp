#include "KestrowCore/Remote/RemoteChannelBudget.h"

#include "KestrowModel/Log.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/RemoteError.h"

#include <algorithm>
#include <stop_token>
#include <utility>

namespace kestrow {

RemoteChannelLease::RemoteChannelLease(RemoteChannelKind kind, std::shared_ptr<RemoteChannelBudget> budget)
    : kind_(kind), budget_(std::move(budget)) {}

RemoteChannelLease::~RemoteChannelLease() {
    release(true);
}

void RemoteChannelLease::release(bool timedOut) {
    {
        std::lock_guard lock(mutex_);
        if (released_) return;
        released_ = true;
    }
    budget_->release(kind_, timedOut);
}

bool RemoteChannelLease::isReleased() const {
    std::lock_guard lock(mutex_);
    return released_;
}

std::int64_t RemoteChannelBudget::Usage::inUse() const {
    std::int64_t sum = terminals + lingering;
    for (const auto& [kind, count] : held) sum += count;
    return sum;
}

std::int64_t RemoteChannelBudget::Usage::free() const {
    return std::max<std::int64_t>(0, limit - inUse());
}

namespace {

std::int64_t limitFrom(std::int64_t limit) {
    return std::max<std::int64_t>(limit, 2);
}

bool opensAlways(RemoteChannelKind kind) {
    return kind == RemoteChannelKind::terminal || kind == RemoteChannelKind::watch || kind == RemoteChannelKind::probe;
}

}  // namespace

std::shared_ptr<RemoteChannelBudget> RemoteChannelBudget::make(std::int64_t limit, Duration linger,
                                                               std::shared_ptr<const ContinuousClock> clock) {
    if (!clock) clock = std::make_shared<SystemContinuousClock>();
    return std::shared_ptr<RemoteChannelBudget>(new RemoteChannelBudget(limit, linger, std::move(clock)));
}

RemoteChannelBudget::RemoteChannelBudget(std::int64_t limit, Duration linger,
                                         std::shared_ptr<const ContinuousClock> clock)
    : lingerFor_(linger), clock_(std::move(clock)), limit_(limitFrom(limit)) {}

RemoteChannelBudget::~RemoteChannelBudget() {
    std::list<Task> timers;
    {
        std::lock_guard lock(mutex_);
        timers = std::move(lingerTimers_);
    }
    for (Task& timer : timers) timer.cancel();
}

std::int64_t RemoteChannelBudget::need(RemoteChannelKind kind) {
    if (opensAlways(kind)) return 0;
    return kind == RemoteChannelKind::script ? 1 : 2;
}

std::int64_t RemoteChannelBudget::used(RemoteChannelKind kind) const {
    const bool countsGuesses = kind != RemoteChannelKind::file;
    std::int64_t sum = terminals_;
    for (const auto& [id, linger] : lingering_) sum += countsGuesses || !linger.guessed ? 1 : 0;
    for (const auto& [held, count] : held_) sum += count;
    return sum;
}

bool RemoteChannelBudget::allows(RemoteChannelKind kind) const {
    if (opensAlways(kind)) return true;
    if (!waiters_.empty()) {
        if (kind != RemoteChannelKind::script) return false;
        const bool scriptWaits = std::any_of(waiters_.begin(), waiters_.end(),
                                             [](const Waiter& w) { return w.kind == RemoteChannelKind::script; });
        if (scriptWaits) return false;
    }
    return limit_ - used(kind) >= need(kind);
}

bool RemoteChannelBudget::take(RemoteChannelKind kind) {
    pruneLingering();
    if (!allows(kind)) return false;
    ++held_[kind];
    return true;
}

std::exception_ptr RemoteChannelBudget::refusal(RemoteChannelKind kind) const {
    if (kind != RemoteChannelKind::file) return nullptr;
    const auto watches = held_.find(RemoteChannelKind::watch);
    const std::int64_t taken = terminals_ + (watches == held_.end() ? 0 : watches->second);
    if (limit_ - taken <= 1) return std::make_exception_ptr(ProjectFileError::tooManyChannels());
    return nullptr;
}

std::exception_ptr RemoteChannelBudget::timeOutError(RemoteChannelKind kind) {
    if (kind == RemoteChannelKind::file) return std::make_exception_ptr(ProjectFileError::tooManyChannels());
    return std::make_exception_ptr(RemoteError::refused("every channel the computer allows was in use"));
}

std::shared_ptr<RemoteChannelLease> RemoteChannelBudget::lease(RemoteChannelKind kind, Duration wait) {
    std::stop_token cancellation = Task::currentStopToken();
    std::unique_lock lock(mutex_);
    if (cancellation.stop_requested()) throw CancellationError{};
    if (std::exception_ptr refused = refusal(kind)) std::rethrow_exception(refused);
    if (take(kind)) return std::make_shared<RemoteChannelLease>(kind, shared_from_this());

    const std::uint64_t id = nextID_++;
    auto slot = std::make_shared<Slot>();
    waiters_.push_back(Waiter{id, kind, slot});
    lock.unlock();

    std::weak_ptr<RemoteChannelBudget> weak = weak_from_this();
    Task timer = Task::unparented(
        [weak, id, kind, wait, clock = clock_] {
            try {
                clock->sleep(wait);
            } catch (const CancellationError&) {
                return;
            }
            if (auto budget = weak.lock()) budget->cancelWaiter(id, timeOutError(kind));
        },
        "channel wait");

    lock.lock();
    changed_.wait(lock, cancellation, [&] { return slot->outcome != Outcome::waiting; });
    lock.unlock();
    if (slot->outcome == Outcome::waiting) cancelWaiter(id, std::make_exception_ptr(CancellationError{}));
    timer.cancel();
    timer.wait();
    lock.lock();
    const Outcome outcome = slot->outcome;
    const std::exception_ptr error = slot->error;
    lock.unlock();
    if (outcome == Outcome::granted) return std::make_shared<RemoteChannelLease>(kind, shared_from_this());
    std::rethrow_exception(error);
}

void RemoteChannelBudget::cancelWaiter(std::uint64_t id, std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
        if (found == waiters_.end()) return;
        found->slot->outcome = Outcome::failed;
        found->slot->error = std::move(error);
        waiters_.erase(found);
    }
    changed_.notify_all();
}

bool RemoteChannelBudget::grant() {
    pruneLingering();
    std::vector<Waiter> order;
    for (const Waiter& w : waiters_) {
        if (w.kind == RemoteChannelKind::script) order.push_back(w);
    }
    for (const Waiter& w : waiters_) {
        if (w.kind != RemoteChannelKind::script) order.push_back(w);
    }
    bool scriptStayed = false;
    bool anyStayed = false;
    bool admitted = false;
    for (const Waiter& w : order) {
        bool admit = true;
        if (!opensAlways(w.kind)) {
            const bool blocked = w.kind == RemoteChannelKind::script ? scriptStayed : anyStayed;
            admit = !blocked && limit_ - used(w.kind) >= need(w.kind);
        }
        if (admit) {
            ++held_[w.kind];
            w.slot->outcome = Outcome::granted;
            admitted = true;
        } else {
            anyStayed = true;
            scriptStayed = scriptStayed || w.kind == RemoteChannelKind::script;
        }
    }
    std::erase_if(waiters_, [&](const Waiter& w) { return w.slot->outcome == Outcome::granted; });
    return admitted;
}

void RemoteChannelBudget::grantAndWake(std::unique_lock<std::mutex> lock) {
    const bool admitted = grant();
    lock.unlock();
    if (admitted) changed_.notify_all();
}

void RemoteChannelBudget::release(RemoteChannelKind kind, bool timedOut) {
    std::unique_lock lock(mutex_);
    if (auto found = held_.find(kind); found != held_.end()) {
        if (found->second < 2) {
            held_.erase(found);
        } else {
            --found->second;
        }
    }
    if (timedOut) addLingering(false);
    grantAndWake(std::move(lock));
}

void RemoteChannelBudget::addLingering(bool guessed) {
    const std::uint64_t id = nextID_++;
    lingering_[id] = Linger{clock_->now() + lingerFor_, guessed};
    lingerTimers_.remove_if([](const Task& timer) { return timer.isFinished(); });
    std::weak_ptr<RemoteChannelBudget> weak = weak_from_this();
    lingerTimers_.push_back(Task::unparented(
        [weak, id, linger = lingerFor_, clock = clock_] {
            try {
                clock->sleep(linger);
            } catch (const CancellationError&) {
            }
            auto budget = weak.lock();
            if (!budget) return;
            std::unique_lock lock(budget->mutex_);
            budget->lingering_.erase(id);
            budget->grantAndWake(std::move(lock));
        },
        "channel linger"));
}

void RemoteChannelBudget::pruneLingering() {
    const ContinuousClock::Instant now = clock_->now();
    std::erase_if(lingering_, [&](const auto& entry) { return entry.second.until <= now; });
}

void RemoteChannelBudget::noteRefused() {
    {
        std::lock_guard lock(mutex_);
        addLingering(true);
    }
    Log::remote.notice("a machine refused a channel the budget had free; one more is counted for a while");
}

void RemoteChannelBudget::newMaster() {
    std::unique_lock lock(mutex_);
    lingering_.clear();
    terminals_ = 0;
    grantAndWake(std::move(lock));
}

void RemoteChannelBudget::setLimit(std::optional<std::int64_t> limit) {
    std::unique_lock lock(mutex_);
    limit_ = limit ? limitFrom(*limit) : RemoteChannelBudgetTunables::defaultLimit;
    grantAndWake(std::move(lock));
}

void RemoteChannelBudget::setTerminals(std::int64_t count) {
    std::unique_lock lock(mutex_);
    count = std::max<std::int64_t>(count, 0);
    if (count == terminals_) return;
    terminals_ = count;
    grantAndWake(std::move(lock));
}

std::int64_t RemoteChannelBudget::terminalRoom() const {
    std::lock_guard lock(mutex_);
    return std::max<std::int64_t>(1, limit_ - RemoteChannelBudgetTunables::terminalReserve);
}

std::int64_t RemoteChannelBudget::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

RemoteChannelBudget::Usage RemoteChannelBudget::usage() const {
    std::lock_guard lock(mutex_);
    const ContinuousClock::Instant now = clock_->now();
    const auto lingering = std::count_if(lingering_.begin(), lingering_.end(),
                                         [&](const auto& entry) { return entry.second.until > now; });
    return Usage{limit_, terminals_, held_, static_cast<std::int64_t>(lingering),
                 static_cast<std::int64_t>(waiters_.size())};
}

}  // namespace kestrow
