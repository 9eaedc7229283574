#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Tunables/RemoteChannelBudgetTunables.h"
#include "KestrowModel/RemoteChannelKind.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrow {

class RemoteChannelBudget;

// One granted channel. Released once: by release(), or, when its holder drops it without
// releasing, by its destructor as if it had timed out, so a lost lease frees its channel after
// the linger time instead of keeping it counted for good.
class RemoteChannelLease {
public:
    RemoteChannelLease(RemoteChannelKind kind, std::shared_ptr<RemoteChannelBudget> budget);
    ~RemoteChannelLease();
    RemoteChannelLease(const RemoteChannelLease&) = delete;
    RemoteChannelLease& operator=(const RemoteChannelLease&) = delete;

    RemoteChannelKind kind() const { return kind_; }
    // Gives the channel back; later calls do nothing. `timedOut`: the channel was given up before
    // its remote end closed, so it stays counted for the linger time.
    void release(bool timedOut);
    bool isReleased() const;

private:
    const RemoteChannelKind kind_;
    const std::shared_ptr<RemoteChannelBudget> budget_;
    mutable std::mutex mutex_;
    bool released_ = false;
};

// How many channels run at once over one machine's master, by the kind of work: watches and
// probes always open; a script needs one free channel and queues only behind other scripts;
// fetches and file work need two and queue behind every waiter. The viewers' terminals are
// counted, not leased: the hosting keeps them within terminalRoom(), so that the machine's sshd
// (which admits only its MaxSessions at once) always has room left for that work. Shared by the
// machine's connection and all its runners; its lock is never held across a wait.
class RemoteChannelBudget : public std::enable_shared_from_this<RemoteChannelBudget> {
public:
    struct Usage {
        std::int64_t limit = 0;
        std::int64_t terminals = 0;
        std::map<RemoteChannelKind, std::int64_t> held{};
        std::int64_t lingering = 0;
        std::int64_t waiting = 0;

        std::int64_t inUse() const;
        // limit - inUse, at least 0.
        std::int64_t free() const;
        bool operator==(const Usage&) const = default;
    };

    // A limit below 3 becomes 2. Waits and lingering channels are timed by `clock` (the
    // computer's continuous clock when none is given).
    static std::shared_ptr<RemoteChannelBudget> make(std::int64_t limit = RemoteChannelBudgetTunables::limit,
                                                     Duration linger = RemoteChannelBudgetTunables::linger,
                                                     std::shared_ptr<const ContinuousClock> clock = nullptr);
    ~RemoteChannelBudget();
    RemoteChannelBudget(const RemoteChannelBudget&) = delete;
    RemoteChannelBudget& operator=(const RemoteChannelBudget&) = delete;

    // Blocks until a channel of the kind is granted. Throws, with nothing counted: for `file`,
    // ProjectFileError::tooManyChannels at once when terminals and watches leave one channel or
    // fewer, and the same when `wait` passes; for the other kinds RemoteError::refused("every
    // channel the computer allows was in use") when `wait` passes; CancellationError when the
    // calling task is cancelled.
    std::shared_ptr<RemoteChannelLease> lease(RemoteChannelKind kind, Duration wait);

    // The budget's side of a lease's release (RemoteChannelLease::release calls it).
    void release(RemoteChannelKind kind, bool timedOut);
    // The machine refused a channel the budget thought free: one more counts for the linger time,
    // a guess at a channel the budget does not know of. File work, which a person waits on, does
    // not wait for guesses: it tries, and a refusal of its own says why.
    void noteRefused();
    // A fresh master started: lingering channels and the terminal count are dropped.
    void newMaster();
    // None restores the default limit; a value below 3 gives 2.
    void setLimit(std::optional<std::int64_t> limit);
    // Terminal channels of the session hosting (counted, not leased); negative counts as 0.
    void setTerminals(std::int64_t count);
    // How many viewers' terminals may be open at once: the limit less the channels kept for the
    // watch, a command and a file read, but at least one.
    std::int64_t terminalRoom() const;
    std::int64_t limit() const;
    Usage usage() const;

private:
    enum class Outcome { waiting, granted, failed };
    struct Slot {
        Outcome outcome = Outcome::waiting;
        std::exception_ptr error;
    };
    struct Waiter {
        std::uint64_t id;
        RemoteChannelKind kind;
        std::shared_ptr<Slot> slot;
    };

    RemoteChannelBudget(std::int64_t limit, Duration linger, std::shared_ptr<const ContinuousClock> clock);

    struct Linger {
        ContinuousClock::Instant until;
        // Counted for a refusal (noteRefused), not for a channel known to be held.
        bool guessed = false;
    };

    static std::int64_t need(RemoteChannelKind kind);
    // The channels counted against work of the kind.
    std::int64_t used(RemoteChannelKind kind) const;
    bool allows(RemoteChannelKind kind) const;
    bool take(RemoteChannelKind kind);
    std::exception_ptr refusal(RemoteChannelKind kind) const;
    static std::exception_ptr timeOutError(RemoteChannelKind kind);
    // Admits the waiters that fit now; under the lock. Answers whether any was admitted.
    bool grant();
    // grant(), then wakes the waiters; releases the lock.
    void addLingering(bool guessed);
    void pruneLingering();
    void grantAndWake(std::unique_lock<std::mutex> lock);
    // Removes the waiter and fails it with `error`; nothing when it was already granted or gone.
    void cancelWaiter(std::uint64_t id, std::exception_ptr error);

    const Duration lingerFor_;
    const std::shared_ptr<const ContinuousClock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::int64_t limit_;
    std::int64_t terminals_ = 0;
    std::map<RemoteChannelKind, std::int64_t> held_;
    std::map<std::uint64_t, Linger> lingering_;
    std::vector<Waiter> waiters_;
    std::uint64_t nextID_ = 1;
    std::list<Task> lingerTimers_;
};

}  // namespace kestrow
