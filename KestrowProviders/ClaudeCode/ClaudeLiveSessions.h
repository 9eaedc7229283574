#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/LiveSessionSurvey.h"
#include "KestrowModel/ProcessInspecting.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

class ProviderContext;

// Claude Code's register of its running sessions: one small JSON file per running session in the
// folder "sessions" of its root. A register entry counts as live only when it is proven to belong
// to a process that is still the one that registered it.
class ClaudeSessionRegistry {
public:
    // A process start as an entry states it: a date text as `ps` prints it, or clock ticks since
    // boot. At most one of the two is set.
    struct ProcessStart {
        std::optional<Date> date{};
        std::optional<std::uint64_t> ticks{};

        // Digits alone (after trimming spaces and tabs) are ticks; any other text is read as a date.
        explicit ProcessStart(std::string_view text);
        bool operator==(const ProcessStart&) const = default;
    };

    // What this computer's process inspector answers for the pids of a register.
    struct ProcessStarts {
        std::map<std::int32_t, Date> dates{};
        std::map<std::int32_t, std::uint64_t> ticks{};
    };

    // A stated start and the process's own start may differ by this much and still be the same.
    static constexpr double startTolerance = 2.0;

    ClaudeSessionRegistry(std::filesystem::path directory, const FileSystemReading& fileSystem)
        : directory_(std::move(directory)), fileSystem_(fileSystem) {}

    // The survey of the running Claude Code sessions of the context's place. Never throws.
    static LiveSessionSurvey survey(const ProviderContext& context);

    // Every entry that decodes, unproven, sorted by pid, with the coverage of the read (naming
    // the entries that do not, in path order).
    LiveSessionSurvey read() const;
    // The survey without the entries it could not read whose file names a process (Claude Code
    // names each "<pid>.json") that the inspector does not know running, on this computer or on
    // a machine: they cannot be running, and they are no longer counted among the entries.
    static LiveSessionSurvey withoutEntriesOfEndedProcesses(LiveSessionSurvey survey, const ProcessInspecting& inspector);
    // The process an entry's file is named after; none for another name.
    static std::optional<std::int32_t> entryProcess(const std::filesystem::path& entry);

    // One entry, or none when it does not decode.
    static std::optional<LiveSessionRecord> decode(const Bytes& data);
    // A start date as `ps` prints it ("Mon Jan  5 09:03:04 2026", Greenwich time); none otherwise.
    static std::optional<Date> processStart(std::string_view text);

    // The entries proven live on this computer: a stated start date within the tolerance of the
    // process's start, or stated start ticks equal to the process's (Claude Code on Linux states
    // its start in ticks). A record proven by ticks takes the process's start date.
    static LiveSessionSurvey live(const LiveSessionSurvey& survey, const ProcessStarts& starts);
    // The machine part of a process-id domain: "darwin", or "linux:" and the machine identity.
    static std::optional<std::string> machine(std::string_view domain);
    // The entries proven live on a machine whose process-id domain is `domain`; entries that
    // cannot be placed in it count as missing.
    static LiveSessionSurvey live(const LiveSessionSurvey& survey, const std::string& domain,
                                  const ProcessInspecting& inspector);

private:
    std::filesystem::path directory_;
    const FileSystemReading& fileSystem_;
};

}  // namespace kestrow
