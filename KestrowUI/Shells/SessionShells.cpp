#include "KestrowUI/Shells/SessionShells.h"

#include <algorithm>

namespace kestrow {

bool SessionShells::hasShells(const SessionKey& key) const {
    const auto& all = shells.get();
    auto found = all.find(key);
    return found != all.end() && !found->second.empty();
}

void SessionShells::add(const SessionKey& key, Shell shell) {
    shells.modify([&](auto& all) { all[key].push_back(std::move(shell)); });
}

void SessionShells::remove(const SessionKey& key, const ExecutionID& shell) {
    if (!hasShells(key)) {
        return;
    }
    shells.modify([&](auto& all) {
        auto& list = all[key];
        std::erase_if(list, [&](const Shell& each) { return each.execution.id == shell; });
        if (list.empty()) {
            all.erase(key);
        }
    });
    if (!hasShells(key) && onEmptied) {
        auto hook = onEmptied;
        hook(key);
    }
}

void SessionShells::move(const SessionKey& from, const SessionKey& to) {
    if (from == to || !hasShells(from)) {
        return;
    }
    shells.modify([&](auto& all) {
        auto moving = std::move(all[from]);
        all.erase(from);
        auto& target = all[to];
        target.insert(target.end(), moving.begin(), moving.end());
    });
}

void SessionShells::applyThemes() {
    if (!theme) {
        return;
    }
    for (const auto& [key, list] : shells.get()) {
        (void)list;
        (void)theme(key);
    }
}

}  // namespace kestrow
