#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// An agent's own id for one of its conversations (for both agents, a UUID text).
using ProviderSessionID = std::string;

// The identity of one conversation, or of a launch whose conversation is not known yet. It is one
// text, its rawValue, which the store, the saved window state and tmux keep; keys are equal,
// ordered and hashed by that text.
//
// Text form: "<prefix>:<identifier>", followed by "@<machine>" for a key on a machine.
// - prefix: "claude" or "codex" for an agent's conversation (the identifier is the agent's
//   session id), "launch" for the provisional key of a launch (the identifier is the execution
//   id's lower-case text).
// - identifier: never empty; "%" and "@" in it are written "%25" and "%40", so the only "@" of a
//   key is the one before its machine, and a key of a machine always ends in "@" and the machine.
// Examples: "claude:0b7c…", "codex:5f2e…@a1b2c3d4e5f60718", "launch:9d41…".
class SessionKey {
public:
    // The key of an agent's conversation on this computer. The id must not be empty.
    static SessionKey session(ProviderID provider, std::string_view sessionID);
    // The provisional key of a launch, on a machine or (none) this computer.
    static SessionKey launch(const ExecutionID& execution, const std::optional<MachineID>& machine);
    // The key written as text, or none for a text that is not one (unknown prefix, empty parts, a
    // machine part that is no machine id, a launch identifier that is no lower-case UUID, a stray
    // "@" or "%").
    static std::optional<SessionKey> fromRawValue(std::string_view text);

    const std::string& rawValue() const { return rawValue_; }
    // "claude", "codex" or "launch".
    std::string_view prefix() const;
    // Whether the key names an agent's conversation ("claude" or "codex"), not a launch.
    bool namesConversation() const { return prefix() == "claude" || prefix() == "codex"; }
    // The agent's session id, or the execution id's text of a launch key.
    std::string identifier() const;
    // The machine the key is qualified by; none for this computer.
    std::optional<MachineID> machine() const;

    // The same conversation (or launch) on that machine, or on this computer when there is none;
    // whatever machine the key named before is replaced.
    SessionKey qualified(const std::optional<MachineID>& machine) const;
    // The same key without its machine: the key as the machine itself knows it.
    SessionKey unqualified() const;

    auto operator<=>(const SessionKey&) const = default;

private:
    explicit SessionKey(std::string rawValue) : rawValue_(std::move(rawValue)) {}

    std::string_view body() const;

    std::string rawValue_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::SessionKey> {
    std::size_t operator()(const kestrow::SessionKey& key) const noexcept {
        return std::hash<std::string>{}(key.rawValue());
    }
};
