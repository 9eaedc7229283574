#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SessionKey.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace kestrow {

// The sessions a repeated lookup in the store found nothing for, at the store's change count of
// the time: while the count stays, the store would answer the same again, so a survey of many
// idle sessions asks only about those the store may answer differently now. A store that cannot
// give a count (none) is asked every time.
class FruitlessLookups {
public:
    // Whether asking about `key` of `execution` found nothing at `count`.
    bool known(const SessionKey& key, const ExecutionID& execution, std::optional<std::uint64_t> count) const;
    // Asking about `key` of `execution` at `count` found nothing; a new count forgets the others.
    void note(const SessionKey& key, const ExecutionID& execution, std::optional<std::uint64_t> count);

private:
    std::optional<std::uint64_t> count_;
    // By execution, so that asking again builds nothing: an idle survey asks for every session.
    std::unordered_map<ExecutionID, SessionKey> found_;
};

}  // namespace kestrow
