/*
 * Remembers fruitless lookups for one change count at a time: note() drops the old entries when
 * the count moves, and known() also requires the same key, so an execution whose key changed is
 * asked about again.
 */
#include "KestrowUI/Runner/FruitlessLookups.h"

namespace kestrow {

bool FruitlessLookups::known(const SessionKey& key, const ExecutionID& execution,
                             std::optional<std::uint64_t> count) const {
    if (!count || count != count_) return false;
    const auto found = found_.find(execution);
    return found != found_.end() && found->second == key;
}

void FruitlessLookups::note(const SessionKey& key, const ExecutionID& execution, std::optional<std::uint64_t> count) {
    if (!count) return;
    if (count != count_) {
        found_.clear();
        count_ = count;
    }
    found_.insert_or_assign(execution, key);
}

}  // namespace kestrow
