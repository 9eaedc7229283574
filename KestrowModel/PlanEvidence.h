#pragma once

#include "KestrowBase/Time.h"

#include <variant>

namespace kestrow {

// What a session's reports prove about the user's plan, with the observation time of the report
// that proved it.
struct PlanEvidence {
    // The report carried plan usage limits while the agent's API time grew.
    struct LimitsReported {
        Date observedAt{};
        bool operator==(const LimitsReported&) const = default;
    };
    // The report carried no plan limits while both API time and cost grew: the session pays per use.
    struct CostCharged {
        Date observedAt{};
        bool operator==(const CostCharged&) const = default;
    };

    std::variant<LimitsReported, CostCharged> value;

    static PlanEvidence limitsReported(Date observedAt) { return {LimitsReported{observedAt}}; }
    static PlanEvidence costCharged(Date observedAt) { return {CostCharged{observedAt}}; }

    Date observedAt() const {
        return std::visit([](const auto& evidence) { return evidence.observedAt; }, value);
    }

    bool operator==(const PlanEvidence&) const = default;
};

}  // namespace kestrow
