#pragma once

#include "KestrowBase/IndirectIterator.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionSummary.h"

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kestrow {

// Some rows of one shared list, in an order of their own: a group of the session list refers
// to the store's rows instead of copying ten thousand summaries into groups after every commit.
// Holding it keeps the list alive. Read like a vector of summaries; a summary added (as tests and
// hand-made groups do) lives in a list of its own.
class ListedSessions {
public:
    using value_type = SessionSummary;
    using size_type = std::size_t;
    using reference = const SessionSummary&;
    using const_reference = const SessionSummary&;

    using const_iterator = IndirectIterator<SessionSummary, const SessionSummary*>;
    using iterator = const_iterator;

    ListedSessions() = default;
    // Rows of `list`, which must hold each of them.
    ListedSessions(SessionList list, std::vector<const SessionSummary*> rows)
        : list_(std::move(list)), rows_(std::move(rows)) {}
    // Implicit: a vector of summaries reads as the same rows.
    ListedSessions(std::vector<SessionSummary> rows) : list_(std::move(rows)) { pickAll(); }
    ListedSessions(std::initializer_list<SessionSummary> rows) : ListedSessions(std::vector<SessionSummary>(rows)) {}

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const SessionSummary& operator[](std::size_t index) const { return *rows_[index]; }
    const SessionSummary& front() const { return *rows_.front(); }
    const SessionSummary& back() const { return *rows_.back(); }
    const_iterator begin() const { return const_iterator(rows_.data()); }
    const_iterator end() const { return const_iterator(rows_.data() + rows_.size()); }

    void push_back(SessionSummary summary) {
        auto rows = copies();
        rows.push_back(std::move(summary));
        *this = ListedSessions(std::move(rows));
    }
    void assign(std::size_t count, const SessionSummary& summary) {
        *this = ListedSessions(std::vector<SessionSummary>(count, summary));
    }
    std::vector<SessionSummary> copies() const { return {begin(), end()}; }
    // Some of these rows, in the order given, over the same shared list: each must be one of them.
    ListedSessions picked(std::vector<const SessionSummary*> rows) const { return ListedSessions(list_, std::move(rows)); }

    // Equal rows in the same order; a row of the same list is equal without reading it.
    friend bool operator==(const ListedSessions& a, const ListedSessions& b) {
        if (a.rows_.size() != b.rows_.size()) return false;
        for (std::size_t index = 0; index < a.rows_.size(); ++index) {
            if (a.rows_[index] != b.rows_[index] && !(*a.rows_[index] == *b.rows_[index])) return false;
        }
        return true;
    }

private:
    void pickAll() {
        rows_.reserve(list_.size());
        for (const auto& row : list_) rows_.push_back(&row);
    }

    SessionList list_;
    std::vector<const SessionSummary*> rows_;
};

}  // namespace kestrow
