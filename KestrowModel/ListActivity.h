#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrow {

// The conversation a session belongs to: a thread (sessions sharing a machine and a
// conversation id), or the session alone when it has no conversation id.
class ActivityThread {
public:
    struct Conversation {
        std::optional<MachineID> machine{};
        std::string conversationID{};
        friend bool operator==(const Conversation&, const Conversation&) = default;
    };

    static ActivityThread conversation(std::optional<MachineID> machine, std::string conversationID) {
        return ActivityThread(Conversation{std::move(machine), std::move(conversationID)});
    }
    static ActivityThread session(SessionKey key) { return ActivityThread(std::move(key)); }

    const Conversation* asConversation() const { return std::get_if<Conversation>(&value_); }
    const SessionKey* asSession() const { return std::get_if<SessionKey>(&value_); }

    friend bool operator==(const ActivityThread&, const ActivityThread&) = default;
    std::size_t hash() const;

private:
    explicit ActivityThread(std::variant<Conversation, SessionKey> value) : value_(std::move(value)) {}
    std::variant<Conversation, SessionKey> value_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ActivityThread> {
    std::size_t operator()(const kestrow::ActivityThread& thread) const noexcept { return thread.hash(); }
};

namespace kestrow {

// When the user last prompted one conversation, and whether they came back to it after a pause.
struct ThreadActivity {
    Date lastPrompt{};
    bool returned = false;

    friend bool operator==(const ThreadActivity&, const ThreadActivity&) = default;
};

// When the user prompted the conversations the session list shows.
struct ListActivity {
    std::unordered_map<ActivityThread, ThreadActivity> threads{};
    std::vector<Date> promptTimes{};  // starts of the quarter hours with prompts, newest first

    static const ListActivity& empty();
    friend bool operator==(const ListActivity&, const ListActivity&) = default;
};

inline std::size_t ActivityThread::hash() const {
    if (const auto* conversation = asConversation()) {
        const std::size_t machine = conversation->machine ? std::hash<MachineID>{}(*conversation->machine) : 0;
        return detail::combineHash(machine, std::hash<std::string>{}(conversation->conversationID));
    }
    return detail::combineHash(1, std::hash<SessionKey>{}(*asSession()));
}

inline const ListActivity& ListActivity::empty() {
    static const ListActivity value;
    return value;
}

}  // namespace kestrow
