#pragma once

#include "KestrowBase/IndirectIterator.h"
#include "KestrowModel/SessionSummary.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kestrow {

// One listed set of sessions, never changed once made and shared by whoever holds it: the
// store's observation keeps the list it delivered to compare with the next fetch, while the
// window shows the very same rows, so ten thousand summaries are never copied to hand them on.
// Each row is shared on its own too: a refetch after a commit hands on the rows that did not
// change as the very objects of the list before, so comparing or following them costs a pointer.
// Read like a vector of summaries.
class SessionList {
public:
    using Row = std::shared_ptr<const SessionSummary>;
    using value_type = SessionSummary;
    using size_type = std::size_t;
    using reference = const SessionSummary&;
    using const_reference = const SessionSummary&;

    using const_iterator = IndirectIterator<SessionSummary, Row>;
    using iterator = const_iterator;

    SessionList() : rows_(none()) {}
    // Implicit: a list is its rows.
    SessionList(std::vector<SessionSummary> rows) : rows_(shared(std::move(rows))) {}
    SessionList(std::initializer_list<SessionSummary> rows) : SessionList(std::vector<SessionSummary>(rows)) {}
    // Rows made (or kept from an earlier list) one by one; none is empty.
    static SessionList ofRows(std::vector<Row> rows) {
        SessionList list;
        list.rows_ = std::make_shared<const std::vector<Row>>(std::move(rows));
        return list;
    }

    // The list read as its rows, for callers that name them so.
    const SessionList& rows() const { return *this; }
    const_iterator begin() const { return const_iterator(rows_->data()); }
    const_iterator end() const { return const_iterator(rows_->data() + rows_->size()); }
    std::size_t size() const { return rows_->size(); }
    bool empty() const { return rows_->empty(); }
    const SessionSummary& operator[](std::size_t index) const { return *(*rows_)[index]; }
    const SessionSummary& front() const { return *rows_->front(); }
    const SessionSummary& back() const { return *rows_->back(); }
    // The row itself, to keep it or to tell whether another list holds the very same one.
    const Row& row(std::size_t index) const { return (*rows_)[index]; }
    std::vector<SessionSummary> copies() const { return {begin(), end()}; }

    // Whether both hold the same made list, which is then equal without reading a row.
    bool isSameListAs(const SessionList& other) const { return rows_ == other.rows_; }

    friend bool operator==(const SessionList& a, const SessionList& b) {
        if (a.isSameListAs(b)) return true;
        if (a.size() != b.size()) return false;
        for (std::size_t index = 0; index < a.size(); ++index) {
            const auto& left = a.row(index);
            const auto& right = b.row(index);
            if (left != right && !(*left == *right)) return false;
        }
        return true;
    }

private:
    static std::shared_ptr<const std::vector<Row>> shared(std::vector<SessionSummary> rows) {
        std::vector<Row> made;
        made.reserve(rows.size());
        for (auto& row : rows) made.push_back(std::make_shared<const SessionSummary>(std::move(row)));
        return std::make_shared<const std::vector<Row>>(std::move(made));
    }
    static const std::shared_ptr<const std::vector<Row>>& none() {
        static const auto list = std::make_shared<const std::vector<Row>>();
        return list;
    }

    std::shared_ptr<const std::vector<Row>> rows_;
};

}  // namespace kestrow
