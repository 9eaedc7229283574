/*
 * Holds a bounded set of ended executions, keyed by id, until claim() hands each one out and
 * removes it, so a second claim finds nothing.
 */
#include "KestrowUI/Runner/PendingExits.h"

#include <algorithm>
#include <vector>

namespace kestrow {

void PendingExits::note(const Execution& execution) {
    exits.insert_or_assign(execution.id, execution);
    if (exits.size() <= limit) {
        return;
    }
    std::vector<const Execution*> others;
    for (const auto& [id, ended] : exits) {
        if (id != execution.id) {
            others.push_back(&ended);
        }
    }
    // Latest starts come first, so the cut below drops the earliest. With 33 entries, the noted
    // one takes a place first and the 31 latest of the others fill the rest.
    std::sort(others.begin(), others.end(),
              [](const Execution* a, const Execution* b) { return a->startedAt > b->startedAt; });
    std::unordered_map<ExecutionID, Execution> kept;
    kept.emplace(execution.id, execution);
    for (std::size_t index = 0; index < others.size() && kept.size() < limit; ++index) {
        kept.emplace(others[index]->id, *others[index]);
    }
    exits = std::move(kept);
}

std::optional<Execution> PendingExits::claim(const ExecutionID& id) {
    auto found = exits.find(id);
    if (found == exits.end()) {
        return std::nullopt;
    }
    Execution ended = std::move(found->second);
    exits.erase(found);
    return ended;
}

}  // namespace kestrow
