#include "KestrowUI/Runner/FruitlessLookups.h"

namespace kestrow {

bool FruitlessLookups::known(const SessionKey& key, const ExecutionID& execution,
                             std::optional<std::uint64_t> count) const {
    return count && count == count_ && found_.contains({key, execution});
}

void FruitlessLookups::note(const SessionKey& key, const ExecutionID& execution, std::optional<std::uint64_t> count) {
    if (!count) return;
    if (count != count_) {
        found_.clear();
        count_ = count;
    }
    found_.emplace(key, execution);
}

}  // namespace kestrow
