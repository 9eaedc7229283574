#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteWatchTables.h"
#include "KestrowModel/ProcessInspecting.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// A machine's processes as its watch channel last reported them, answered without running
// anything there. The channel reports only agent processes (Claude Code and Codex) and the
// ancestors of each as far as it followed them, so this knows agent chains only: a process that
// is neither an agent nor on an agent's chain is unknown here, and descendants are found only
// below agents. It answers while its view is at most three ticks old (counted by ticks that came
// incomplete or by intervals that passed, whichever is more) and says it cannot after that.
// Fed by the machine's mirror; read from any thread. One lock, held only for short steps.
class RemoteProcessSnapshot final : public ProcessInspecting {
public:
    // How a machine's process starts convert to dates.
    struct StartClock {
        enum class Kind { unknown, ticks, wallClock };
        Kind kind = Kind::unknown;
        std::int64_t bootTime = 0;
        std::int64_t perSecond = 0;
        bool operator==(const StartClock&) const = default;
    };
    static constexpr std::int64_t ageLimit = 3;

    explicit RemoteProcessSnapshot(std::shared_ptr<const ContinuousClock> clock = nullptr);

    void setStartClock(const RemoteConnectReport& report);
    void record(RemoteWatchTables tables, ContinuousClock::Instant at, Duration interval);
    void noteIncompleteTick();
    void clear();
    // The tables while they are current, else none.
    std::optional<RemoteWatchTables> current() const;

    std::vector<RunningProcess> processes(const std::set<std::string>& names) const override;
    std::vector<std::filesystem::path> openFiles(std::int32_t pid, bool includingDescendants) const override;
    std::vector<std::int32_t> descendants(std::int32_t pid) const override;
    std::vector<std::int32_t> descendantsOfAny(const std::set<std::int32_t>& pids) const override;
    std::optional<Date> startTime(std::int32_t pid) const override;
    std::optional<std::int32_t> parent(std::int32_t pid) const override;
    std::optional<std::uint64_t> startTicks(std::int32_t pid) const override;
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override;
    bool isAnswering() const override { return current().has_value(); }
    bool isCodexAppServer(std::int32_t pid) const;

    static std::optional<std::string> executablePath(const RemoteAgent& agent);
    static std::optional<std::string> firstArgument(const RemoteAgent& agent);
    static std::vector<std::string> paths(const RemoteAgent& agent);
    static std::vector<std::int32_t> descendants(const std::vector<std::int32_t>& roots, const RemoteWatchTables& tables);
    // The agent's command line cut into words, a program path holding spaces kept whole.
    static std::optional<std::vector<std::string>> argumentWords(const RemoteAgent& agent);
    static bool isCodexAppServer(const RemoteAgent& agent);

private:
    struct Reading {
        RemoteWatchTables tables{};
        ContinuousClock::Instant at{};
        Duration interval{};
        std::int64_t incompleteSince = 0;
    };

    RemoteWatchTables currentOrThrow() const;
    StartClock startClock() const;
    static std::optional<Date> startOf(const RemoteAgent& agent, const StartClock& clock);

    const std::shared_ptr<const ContinuousClock> clock_;
    mutable std::mutex lock_;
    std::optional<Reading> reading_;
    StartClock startClock_{};
};

}  // namespace kestrow
