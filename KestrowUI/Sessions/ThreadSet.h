#pragma once

#include "KestrowBase/Hash.h"
#include "KestrowModel/ListActivity.h"
#include "KestrowModel/SessionSummary.h"

#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kestrow {

// A summary's conversation thread as a set of threads looks it up: the same hash and equality as
// the summary's `activityThread()`, without making that thread (and copying its texts) for every
// row each time the list is drawn.
struct ThreadOf {
    explicit ThreadOf(const SessionSummary& summary)
        : session(summary), machine(summary.conversationID ? summary.machine() : std::nullopt), hash_(hashOf()) {}

    const SessionSummary& session;
    std::optional<MachineID> machine;

    // Worked out once: a look-up in two sets asks twice.
    std::size_t hash() const { return hash_; }
    bool is(const ActivityThread& thread) const {
        if (session.conversationID) {
            const auto* conversation = thread.asConversation();
            return conversation && conversation->conversationID == *session.conversationID &&
                   conversation->machine == machine;
        }
        const auto* alone = thread.asSession();
        return alone && *alone == session.key;
    }

private:
    std::size_t hashOf() const {
        if (session.conversationID) {
            const std::size_t place = machine ? std::hash<MachineID>{}(*machine) : 0;
            return detail::combineHash(place, std::hash<std::string_view>{}(*session.conversationID));
        }
        return detail::combineHash(1, std::hash<SessionKey>{}(session.key));
    }

    std::size_t hash_;
};

struct ThreadHash {
    using is_transparent = void;
    std::size_t operator()(const ActivityThread& thread) const { return thread.hash(); }
    std::size_t operator()(const ThreadOf& thread) const { return thread.hash(); }
};

struct ThreadEqual {
    using is_transparent = void;
    bool operator()(const ActivityThread& a, const ActivityThread& b) const { return a == b; }
    bool operator()(const ThreadOf& a, const ActivityThread& b) const { return a.is(b); }
    bool operator()(const ActivityThread& a, const ThreadOf& b) const { return b.is(a); }
};

using ThreadSet = std::unordered_set<ActivityThread, ThreadHash, ThreadEqual>;
template <class Value>
using ThreadMap = std::unordered_map<ActivityThread, Value, ThreadHash, ThreadEqual>;

}  // namespace kestrow
