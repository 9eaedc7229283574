#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace kestrow {

// What the readers of agents' files hold together in long lines. The bound of one line sets one
// reader's memory (a few times the line while it is parsed); several readers at once would each
// hold as much. So a line that grows past a chunk leases the bytes it may still reach before it
// is gathered, and gives them back once it was read: together the readers hold at most the
// budget in such lines, beside the chunks they read.
//
// Leases are granted in the order they were asked for. One larger than the budget is granted
// when no other line's lease is held, so a line alone longer than the budget still reads, by
// itself; a thread that holds a lease already (a reader inside another's line) is never made to
// wait. Its lock is never held across a wait.
//
// What a read keeps after its lines (the prompts of a chunk until the store has written it) holds
// bytes of the same budget, but never waits for them: a hold is granted only while it fits and no
// line waits, and the read that is refused one ends there and goes on in a later pass. A line
// never waits for holds (they go only once the chunks of a whole batch are written, which may
// wait for that very line): beside the holds, one line more than the budget may be leased.
class LongLineBudget {
public:
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        std::size_t bytes() const { return bytes_; }
        bool isHeld() const { return budget_ != nullptr; }
        // Gives the bytes back; later calls do nothing.
        void release();

    private:
        friend class LongLineBudget;
        Lease(LongLineBudget* budget, std::size_t bytes, bool isHold)
            : budget_(budget), bytes_(bytes), isHold_(isHold) {}
        LongLineBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
        bool isHold_ = false;
    };

    explicit LongLineBudget(std::size_t bytes);
    LongLineBudget(const LongLineBudget&) = delete;
    LongLineBudget& operator=(const LongLineBudget&) = delete;

    // The one every reader of this process shares.
    static LongLineBudget& shared();

    // Blocks until the bytes fit beside what is leased, or nothing else is leased, and it is
    // this request's turn. Throws CancellationError, with nothing leased, when the current task
    // is cancelled first.
    Lease lease(std::size_t bytes);
    // A hold of `bytes`, tied to no thread (it goes wherever its owner goes), or none when they do
    // not fit beside what is leased or a line waits. Never blocks.
    std::optional<Lease> tryHold(std::size_t bytes);

    std::size_t bytes() const { return bytes_; }
    std::size_t leased() const;
    // The most leased at once since the budget was made.
    std::size_t mostLeased() const;
    // Leases asked for and not granted yet.
    std::size_t waiting() const;

private:
    void giveBack(std::size_t bytes, bool isHold);
    bool grants(std::uint64_t ticket, std::size_t bytes) const;

    const std::size_t bytes_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t leased_ = 0;
    std::size_t lineLeases_ = 0;
    std::size_t mostLeased_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> queue_;
};

}  // namespace kestrow
