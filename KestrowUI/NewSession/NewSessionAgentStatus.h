#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/ProviderInstance.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kestrow {

class SessionRunner;

// How ready one agent is for a new session, and the sentence the New Session form shows for it.
class NewSessionAgentStatus {
public:
    enum class Kind { unusable, ready, checking, updating, notInstalled };

    static NewSessionAgentStatus ready() { return NewSessionAgentStatus(Kind::ready); }
    static NewSessionAgentStatus checking() { return NewSessionAgentStatus(Kind::checking); }
    static NewSessionAgentStatus updating() { return NewSessionAgentStatus(Kind::updating); }
    static NewSessionAgentStatus notInstalled() { return NewSessionAgentStatus(Kind::notInstalled); }
    static NewSessionAgentStatus unusable(std::string reason) { return NewSessionAgentStatus(Kind::unusable, std::move(reason)); }

    // The status of an agent as the session runner knows it; without a runner, not installed.
    // Reads the runner's observable availability and update set.
    static NewSessionAgentStatus of(const ProviderInstance& instance, const SessionRunner* runner);

    Kind kind() const { return kind_; }
    bool isReady() const { return kind_ == Kind::ready; }
    // Checking or updating: a state that passes by itself.
    bool isTransient() const { return kind_ == Kind::checking || kind_ == Kind::updating; }
    const std::string& reasonText() const { return reason_; }

    // The sentence under the agent choice; none when ready. `machineName` is set for an agent on
    // a machine.
    std::optional<std::string> reason(ProviderID provider, const std::optional<std::string>& machineName) const;

    bool operator==(const NewSessionAgentStatus&) const = default;

private:
    explicit NewSessionAgentStatus(Kind kind, std::string reason = {}) : kind_(kind), reason_(std::move(reason)) {}
    Kind kind_;
    std::string reason_;
};

}  // namespace kestrow
