#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/PlanEvidence.h"
#include "KestrowModel/PlanUsage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrow {

// What a provider reports about one running session: its cost, how full its context is and how
// much of the plan's limits it sees used.
struct SessionReport {
    // statusLine: a relayed status line; transcript: read from the session's transcript.
    enum class Source { statusLine, transcript };

    struct Tokens {
        std::int64_t input = 0;
        std::int64_t cachedInput = 0;
        std::int64_t output = 0;
        std::int64_t reasoningOutput = 0;
        bool operator==(const Tokens&) const = default;
    };

    Source source = Source::statusLine;
    // At API prices, in US dollars.
    std::optional<double> costUSD{};
    std::optional<Tokens> tokens{};
    std::optional<double> contextUsedPercent{};
    std::vector<PlanUsage::Limit> limits{};
    // The session's total API time.
    std::optional<Duration> apiDuration{};
    Date observedAt{};
    // Filled by the session launcher, never by a provider.
    std::optional<PlanEvidence> planEvidence{};

    // Whether `other` carries the same figures: everything but the time it was observed.
    bool saysTheSame(const std::optional<SessionReport>& other) const {
        if (!other) return false;
        SessionReport alike = *other;
        alike.observedAt = observedAt;
        return alike == *this;
    }

    bool operator==(const SessionReport&) const = default;
};

}  // namespace kestrow
