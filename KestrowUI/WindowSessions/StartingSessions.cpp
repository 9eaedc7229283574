/*
 * Tracks which session keys show as starting, through move-only holds that add their keys to an
 * observable and take them out when destroyed. Each hold remembers the keys it added, so it gives
 * back just those. It refers to the sessions weakly: it doesn't keep them alive, and does nothing
 * once they are gone.
 */
#include "KestrowUI/WindowSessions/StartingSessions.h"

#include <utility>

namespace kestrow {

StartingSessions::Hold::Hold(std::weak_ptr<StartingSessions> sessions, Kind kind, std::set<SessionKey> keys)
    : sessions_(std::move(sessions)), kind_(kind) {
    for (const auto& key : keys) add(key);
}

// Emptying the other's keys leaves its destructor nothing to release, so a moved key isn't given
// back twice.
StartingSessions::Hold::Hold(Hold&& other) noexcept
    : sessions_(std::move(other.sessions_)), kind_(other.kind_), keys_(std::exchange(other.keys_, {})) {}

StartingSessions::Hold& StartingSessions::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // The old keys must go back before they are overwritten, or their resume counts would
        // never drop.
        release();
        sessions_ = std::move(other.sessions_);
        kind_ = other.kind_;
        keys_ = std::exchange(other.keys_, {});
    }
    return *this;
}

StartingSessions::Hold::~Hold() { release(); }

void StartingSessions::Hold::add(const SessionKey& key) {
    auto sessions = sessions_.lock();
    // A hold counts each key once.
    if (!sessions || !keys_.insert(key).second) return;
    if (kind_ == Kind::resume) {
        sessions->resumes.modify([&](auto& counts) { ++counts[key]; });
        return;
    }
    sessions->restarts.modify([&](auto& keys) { keys.insert(key); });
}

void StartingSessions::Hold::release() {
    auto sessions = sessions_.lock();
    // The keys are taken out first, so a second release finds none and changes nothing.
    const auto keys = std::exchange(keys_, {});
    if (!sessions || keys.empty()) return;
    if (kind_ == Kind::resume) {
        sessions->resumes.modify([&](auto& counts) {
            for (const auto& key : keys) {
                auto found = counts.find(key);
                // Two resumes of one key count 2; the first release leaves 1 and the key still
                // shows, the second reaches 0. The entry must then go, since isResuming() tests
                // for presence, not the count.
                if (found != counts.end() && --found->second <= 0) counts.erase(found);
            }
        });
        return;
    }
    sessions->restarts.modify([&](auto& held) {
        for (const auto& key : keys) held.erase(key);
    });
}

StartingSessions::Hold StartingSessions::resuming(const SessionKey& key) {
    return Hold(weak_from_this(), Hold::Kind::resume, {key});
}

StartingSessions::Hold StartingSessions::restarting(std::set<SessionKey> keys) {
    return Hold(weak_from_this(), Hold::Kind::restart, std::move(keys));
}

}  // namespace kestrow
