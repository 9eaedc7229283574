#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace kestrow {

// Whether the store holds the conversation of a session whose program ended (an agent that never
// wrote a transcript saved none): asked of the store once per key, the answer kept for the
// window's life. Made by the window's model; a look-up holds it weakly. Main thread only.
class StoredConversations final : public std::enable_shared_from_this<StoredConversations> {
public:
    // What the look-ups ask of their window; set once by the window's model.
    struct Window {
        // The rows the window lists: a conversation indexed since the look-up shows there.
        std::function<const SessionList&()> rows = []() -> const SessionList& {
            static const SessionList none;
            return none;
        };
    };

    explicit StoredConversations(std::shared_ptr<SessionStore> store);
    StoredConversations(const StoredConversations&) = delete;
    StoredConversations& operator=(const StoredConversations&) = delete;

    Window window;

    // None for a key that names no conversation, and until the store answers; a failed read
    // counts as stored.
    std::optional<bool> hasStoredConversation(const SessionSummary& summary) const;

private:
    const std::shared_ptr<SessionStore> store_;
    // The store's answers, which an observer reading them follows, and the look-ups under way.
    mutable Observable<std::map<SessionKey, bool>> answers_;
    mutable std::set<SessionKey> asking_;
};

}  // namespace kestrow
