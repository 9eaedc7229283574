#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrow {

// One session an agent registers as running.
struct LiveSessionRecord {
    // Raw texts "busy", "idle", "waiting", "shell".
    enum class Status { busy, idle, waiting, shell };

    std::int32_t pid = 0;
    // The process's start as the entry states it (or, once proven by ticks, as the inspector
    // answers it).
    std::optional<Date> processStartedAt{};
    // The process's start in clock ticks since boot, as the entry states it.
    std::optional<std::uint64_t> processStartTicks{};
    // The process-id domain the entry names; never empty.
    std::optional<std::string> pidDomain{};
    std::optional<Date> startedAt{};
    std::optional<ProviderSessionID> sessionID{};
    // Marked as a folder.
    std::optional<std::filesystem::path> workingDirectory{};
    std::optional<std::string> name{};
    bool nameFromUser = false;
    bool nameFromHook = false;
    // The Remote Control bridge session, without its prefix.
    std::optional<std::string> bridgeSessionID{};
    std::optional<Status> status{};
    // A status text that is none of the known ones.
    std::optional<std::string> unrecognizedStatus{};
    std::optional<std::string> waitingFor{};
    std::optional<Date> updatedAt{};
    // Never empty.
    std::optional<std::string> tmux{};
    std::optional<std::string> version{};
    std::optional<ReportedActivity> reportedActivity{};

    bool operator==(const LiveSessionRecord&) const = default;
};

std::string_view toString(LiveSessionRecord::Status status);
template <class Enum>
std::optional<Enum> fromString(std::string_view text);
template <>
std::optional<LiveSessionRecord::Status> fromString<LiveSessionRecord::Status>(std::string_view text);

// Which of an agent's sessions run right now, each proven to belong to the process that
// registered it, and how much of the agent's register the answer covers.
struct LiveSessionSurvey {
    struct Coverage {
        // Nothing could be surveyed; the reason is a full sentence for the user.
        struct Unavailable {
            std::string reason{};
            bool operator==(const Unavailable&) const = default;
        };
        // `missing` of the `of` register entries could not be read, decoded or placed; the files
        // of those that could not be read or decoded, as the question names them.
        struct Partial {
            int missing = 0;
            int of = 0;
            std::vector<std::string> unreadEntries{};
            bool operator==(const Partial&) const = default;
        };
        // Every register entry was read and judged.
        struct Complete {
            bool operator==(const Complete&) const = default;
        };

        std::variant<Unavailable, Partial, Complete> value = Complete{};

        static Coverage unavailable(std::string reason) { return {Unavailable{std::move(reason)}}; }
        static Coverage partial(int missing, int of, std::vector<std::string> unreadEntries = {}) {
            return {Partial{missing, of, std::move(unreadEntries)}};
        }
        static Coverage complete() { return {Complete{}}; }

        // What the survey could not see, as a sentence for the user; none when it saw everything.
        std::optional<std::string> shortfall() const;

        bool operator==(const Coverage&) const = default;
    };

    // In ascending order of process id.
    std::vector<LiveSessionRecord> records{};
    Coverage coverage{};

    static LiveSessionSurvey unavailable(std::string reason) { return {{}, Coverage::unavailable(std::move(reason))}; }

    bool operator==(const LiveSessionSurvey&) const = default;
};

}  // namespace kestrow
