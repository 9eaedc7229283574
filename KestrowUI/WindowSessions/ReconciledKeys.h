#pragma once

#include "KestrowModel/SessionSummary.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrow {

// The session keys of the last row list a window reconciled, each with the row that stands for
// it. Every commit hands the window the whole list again, mostly with the same keys: taking the
// next list costs one hash look-up a row, and the kept keys change only by the keys that came or
// went. Main thread only.
class ReconciledKeys {
public:
    // How the list just taken differs from the one taken before it.
    struct Change {
        bool anyGone = false;   // a key of the list before is not in this one
        bool anyNew = false;    // a key of this list was not in the one before
        bool anyTwice = false;  // a key stands on more than one row of this list
        bool keysChanged() const { return anyGone || anyNew; }
    };

    // Takes `rows` (any range of summaries) as the list reconciled now.
    template <class Rows>
    Change take(const Rows& rows);

    // The row of the list taken last that stands for `key` (of a key listed twice, its later
    // row); none for a key the list does not hold. Valid while that list's rows live.
    const SessionSummary* row(const SessionKey& key) const {
        auto found = slots_.find(std::string_view(key.rawValue()));
        return found == slots_.end() ? nullptr : found->second.row;
    }
    std::size_t size() const { return slots_.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct Slot {
        std::uint64_t listed = 0;  // the take that last met the key
        const SessionSummary* row = nullptr;
    };
    void forgetKeysNotListed();

    std::unordered_map<std::string, Slot, TextHash, std::equal_to<>> slots_;
    std::uint64_t take_ = 0;
};

template <class Rows>
ReconciledKeys::Change ReconciledKeys::take(const Rows& rows) {
    Change change;
    const std::uint64_t now = ++take_;
    const std::size_t before = slots_.size();
    std::size_t kept = 0;  // keys of the list before met again
    for (const SessionSummary& row : rows) {
        const std::string_view key = row.key.rawValue();
        auto found = slots_.find(key);
        if (found == slots_.end()) {
            found = slots_.emplace(std::string(key), Slot{}).first;
            change.anyNew = true;
        } else if (found->second.listed == now) {
            change.anyTwice = true;
        } else if (found->second.listed != 0) {
            ++kept;
        }
        found->second.listed = now;
        found->second.row = &row;
    }
    change.anyGone = kept < before;
    if (change.anyGone) forgetKeysNotListed();
    return change;
}

}  // namespace kestrow
