#pragma once

#include "KestrowModel/SessionSummary.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kestrow {

// One listed set of sessions, never changed once made and shared by whoever holds it: the
// store's observation keeps the list it delivered to compare with the next fetch, while the
// window shows the very same rows, so ten thousand summaries are never copied to hand them on.
class SessionList {
public:
    SessionList() : rows_(none()) {}
    // Implicit: a list is its rows.
    SessionList(std::vector<SessionSummary> rows)
        : rows_(std::make_shared<const std::vector<SessionSummary>>(std::move(rows))) {}
    SessionList(std::initializer_list<SessionSummary> rows) : SessionList(std::vector<SessionSummary>(rows)) {}

    const std::vector<SessionSummary>& rows() const { return *rows_; }
    const std::vector<SessionSummary>& operator*() const { return *rows_; }
    const std::vector<SessionSummary>* operator->() const { return rows_.get(); }
    auto begin() const { return rows_->begin(); }
    auto end() const { return rows_->end(); }
    std::size_t size() const { return rows_->size(); }
    bool empty() const { return rows_->empty(); }

    // Whether both hold the same made list, which is then equal without reading a row.
    bool isSameListAs(const SessionList& other) const { return rows_ == other.rows_; }

    friend bool operator==(const SessionList& a, const SessionList& b) {
        return a.isSameListAs(b) || *a.rows_ == *b.rows_;
    }

private:
    static const std::shared_ptr<const std::vector<SessionSummary>>& none() {
        static const auto list = std::make_shared<const std::vector<SessionSummary>>();
        return list;
    }

    std::shared_ptr<const std::vector<SessionSummary>> rows_;
};

}  // namespace kestrow
