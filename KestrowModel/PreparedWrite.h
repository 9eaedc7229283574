#pragma once

#include <memory>

namespace kestrow {

// What a store made of a batch before its write, on the thread that read the batch, so that the
// writer only writes. It belongs to one write of that batch: a copy of the batch holds nothing of
// it and is prepared again by its own write.
class PreparedWrite {
public:
    // The store's own form of what it prepared.
    class Part {
    public:
        virtual ~Part() = default;
    };

    PreparedWrite() = default;
    PreparedWrite(const PreparedWrite&) noexcept {}
    PreparedWrite& operator=(const PreparedWrite& other) noexcept {
        if (this != &other) {
            part_.reset();
            spent_.reset();
        }
        return *this;
    }
    PreparedWrite(PreparedWrite&&) noexcept = default;
    PreparedWrite& operator=(PreparedWrite&&) noexcept = default;

    void hold(std::unique_ptr<Part> part) { part_ = std::move(part); }
    // What was prepared, handed to the one write that takes it; none after that.
    std::unique_ptr<Part> take() const { return std::move(part_); }
    // What the write was done with, let go of with the batch: on the thread that lets go of the
    // batch, not on the writer, whose time the first indexing waits on. Never taken again.
    void keepSpent(std::unique_ptr<Part> spent) const { spent_ = std::move(spent); }

private:
    // Taken by a write that is handed the batch as written, not changed.
    mutable std::unique_ptr<Part> part_;
    mutable std::unique_ptr<Part> spent_;
};

}  // namespace kestrow
