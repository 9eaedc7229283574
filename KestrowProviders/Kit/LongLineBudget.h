#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kestrow {

// What the readers of agents' files hold together in long lines. The bound of one line sets one
// reader's memory (a few times the line while it is parsed); several readers at once would each
// hold as much. So a line that grows past a chunk leases the bytes it may still reach before it
// is gathered, and gives them back once it was read: together the readers hold at most the
// budget in such lines, beside the chunks they read.
//
// Leases are granted in the order they were asked for. One larger than the budget is granted
// when nothing else is leased, so a line alone longer than the budget still reads, by itself; a
// thread that holds a lease already (a reader inside another's line) is never made to wait. Its
// lock is never held across a wait.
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
        Lease(LongLineBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        LongLineBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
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

    std::size_t bytes() const { return bytes_; }
    std::size_t leased() const;
    // The most leased at once since the budget was made.
    std::size_t mostLeased() const;
    // Leases asked for and not granted yet.
    std::size_t waiting() const;

private:
    void giveBack(std::size_t bytes);
    bool grants(std::uint64_t ticket, std::size_t bytes) const;

    const std::size_t bytes_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t leased_ = 0;
    std::size_t leases_ = 0;
    std::size_t mostLeased_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> queue_;
};

}  // namespace kestrow
