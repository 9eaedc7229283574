#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ProviderID.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// How much of an agent plan's rate limits is used.
struct PlanUsage {
    // Which window of the plan a limit counts.
    struct Window {
        // The plan's five-hour session window.
        struct Session {
            bool operator==(const Session&) const = default;
        };
        // The plan's seven-day window over all models.
        struct Weekly {
            bool operator==(const Weekly&) const = default;
        };
        // The seven-day window of one model family, by its display name ("Opus").
        struct Model {
            std::string name{};
            bool operator==(const Model&) const = default;
        };
        // Any other window: a name, and its length in minutes when known.
        struct Other {
            std::string name{};
            std::optional<int> minutes{};
            bool operator==(const Other&) const = default;
        };

        std::variant<Session, Weekly, Model, Other> value = Session{};

        static Window session() { return {Session{}}; }
        static Window weekly() { return {Weekly{}}; }
        static Window model(std::string name) { return {Model{std::move(name)}}; }
        static Window other(std::string name, std::optional<int> minutes) {
            return {Other{std::move(name), minutes}};
        }
        // The window of that length: 300 minutes is the session window, 10,080 the weekly one,
        // any other length a window of its own named after its length.
        static Window ofMinutes(int minutes);

        // Distinct windows have distinct identities.
        std::string id() const;
        // The window's length, when known.
        std::optional<int> minutes() const;

        bool operator==(const Window&) const = default;
    };

    // How the numbers were obtained. sessionResponses: carried by the last response a session
    // received; agentServer: the agent's own last query of its server.
    enum class Source { sessionResponses, agentServer };

    struct Limit {
        Window window{};
        // 100 means the limit is reached; kept as the source gave it, neither scaled nor clamped.
        double usedPercent = 0;
        std::optional<Date> resetsAt{};
        // When this limit's numbers were current, where that differs from the usage's observedAt.
        std::optional<Date> updatedAt{};

        // The limit's identity among the limits of one usage: its window's.
        std::string id() const { return window.id(); }
        // The part of the window that has passed at `now`, from 0 to 1; none when the window's
        // length or end is not known.
        std::optional<double> elapsedFraction(Date now) const;

        bool operator==(const Limit&) const = default;
    };

    ProviderID provider = ProviderID::claude;
    // The plan's display name, when known.
    std::optional<std::string> plan{};
    // In the order the source gave them.
    std::vector<Limit> limits{};
    // When the numbers were current.
    Date observedAt{};
    Source source = Source::agentServer;

    bool operator==(const PlanUsage&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::PlanUsage::Window> {
    std::size_t operator()(const kestrow::PlanUsage::Window& window) const noexcept {
        return std::hash<std::string>{}(window.id());
    }
};
