/*
 * Answers from memory whether a session's conversation is stored, and on the first miss starts one
 * background read whose result lands in an observable map. The caller gets no answer until then
 * and has to ask again; an observer of the map learns when. Listed rows are checked ahead of the
 * map, so a kept false gives way once the conversation is indexed.
 */
#include "KestrowUI/WindowSessions/StoredConversations.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"

namespace kestrow {

StoredConversations::StoredConversations(std::shared_ptr<SessionStore> store) : store_(std::move(store)) {}

std::optional<bool> StoredConversations::hasStoredConversation(const SessionSummary& summary) const {
    if (!summary.key.namesConversation()) return std::nullopt;
    // A conversation indexed since the look-up shows in the list at once.
    for (const auto& row : window.rows()) {
        if (row.key == summary.key) return true;
    }
    const auto& answers = answers_.get();
    if (auto known = answers.find(summary.key); known != answers.end()) return known->second;
    // The insert succeeds only for a key not already being asked, so repeated calls during a read
    // start no second one.
    if (asking_.insert(summary.key).second) {
        std::weak_ptr<const StoredConversations> weak = weak_from_this();
        auto asking = [weak, store = store_, key = summary.key](std::stop_token) -> QCoro::Task<> {
            // The worker gets its own store pointer and key, as this object may go while it reads.
            auto read = [store, key] { return store->session(key).has_value(); };
            bool found = true;
            try {
                found = co_await inBackground(read);
            } catch (const std::exception& error) {
                // Unknown is said as saved: the banner promises no less than before.
                Log::ui.error("reading whether a conversation is stored failed: {}", Private{std::string(error.what())});
            }
            auto stored = weak.lock();
            if (!stored) co_return;
            // From here the map's entry, not this set, keeps the key from being read again.
            stored->asking_.erase(key);
            stored->answers_.modify([&](auto& answers) { answers[key] = found; });
        };
        detachUITask(UITask(std::move(asking), "stored conversation look-up"));
    }
    return std::nullopt;
}

}  // namespace kestrow
