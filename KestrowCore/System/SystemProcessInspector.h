#pragma once

#include "KestrowModel/ProcessInspecting.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// This computer's processes, read fresh from /proc on every call; it keeps nothing between calls
// and may be used from any thread. A process that exits (or whose id is reused) while it is being
// read answers as gone, never with a mix of two processes' fields.
//
// Start times come from field 22 of /proc/PID/stat (clock ticks since boot) placed after the
// boot time of /proc/stat, so two reads of one process give the same date; startTicks gives the
// raw field, the same value a machine's process table reports.
class SystemProcessInspector final : public ProcessInspecting {
public:
    std::vector<RunningProcess> processes(const std::set<std::string>& names) const override;
    std::vector<std::filesystem::path> openFiles(std::int32_t pid, bool includingDescendants) const override;
    std::vector<std::int32_t> descendants(std::int32_t pid) const override;
    std::vector<std::int32_t> descendantsOfAny(const std::set<std::int32_t>& pids) const override;
    std::optional<Date> startTime(std::int32_t pid) const override;
    std::optional<std::int32_t> parent(std::int32_t pid) const override;
    std::optional<std::uint64_t> startTicks(std::int32_t pid) const override;
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override;
    bool isAnswering() const override { return true; }

    // Whether a component of the path (the text between two slashes) equals one of the names
    // exactly; false for an empty set.
    static bool nameMatches(std::string_view path, const std::set<std::string>& names);

    // The arguments in the contents of /proc/PID/cmdline: NUL-terminated words, each decoded as
    // UTF-8 with invalid sequences replaced. A last word without its NUL (a process that rewrote
    // its argument area) still counts.
    static std::vector<std::string> argumentsInCommandLine(std::string_view contents);
};

}  // namespace kestrow
