#pragma once

#include <string>
#include <variant>

namespace kestrow {

// How one run of an agent's plan usage check went.
struct PlanUsageCheckOutcome {
    // The check did not work this time; the text says why. It may be tried again later.
    struct Failed {
        std::string reason{};
        bool operator==(const Failed&) const = default;
    };
    // The check ran but did not do what it should; the text says what happened. It is not run
    // again for that agent.
    struct Stopped {
        std::string reason{};
        bool operator==(const Stopped&) const = default;
    };
    // The check ran as a local command, took no turn and cost nothing.
    struct Passed {
        bool operator==(const Passed&) const = default;
    };

    std::variant<Failed, Stopped, Passed> value = Passed{};

    static PlanUsageCheckOutcome failed(std::string reason) { return {Failed{std::move(reason)}}; }
    static PlanUsageCheckOutcome stopped(std::string reason) { return {Stopped{std::move(reason)}}; }
    static PlanUsageCheckOutcome passed() { return {Passed{}}; }

    bool operator==(const PlanUsageCheckOutcome&) const = default;
};

}  // namespace kestrow
