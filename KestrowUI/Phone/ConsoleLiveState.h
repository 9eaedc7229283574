#pragma once

#include "KestrowModel/LiveConversation.h"
#include "KestrowModel/ReportedActivity.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_set>

namespace kestrow {

// What the session survey found of one console execution.
struct ConsoleLiveState {
    std::unordered_set<LiveConversation> writing{};
    std::optional<ReportedActivity> activity{};
    std::set<std::string> bridges{};
    // The one session id among the conversations it writes; none for none or several.
    std::optional<ProviderSessionID> sessionID() const;
    bool hasBridge() const { return !bridges.empty(); }
    bool operator==(const ConsoleLiveState&) const = default;
};

}  // namespace kestrow
