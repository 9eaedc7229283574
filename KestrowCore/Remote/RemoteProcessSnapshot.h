#pragma once

#include "KestrowModel/ProcessInspecting.h"

namespace kestrow {

// A machine's processes as its watch channel last reported them. The channel's process records
// are not read yet, so there is never a reading: the process list cannot be read and every other
// question has no answer.
class RemoteProcessSnapshot final : public ProcessInspecting {
public:
    // Throws RemoteError::unreadable: nothing has been read.
    std::vector<RunningProcess> processes(const std::set<std::string>& names) const override;
    std::vector<std::filesystem::path> openFiles(std::int32_t, bool) const override { return {}; }
    std::vector<std::int32_t> descendants(std::int32_t) const override { return {}; }
    std::vector<std::int32_t> descendantsOfAny(const std::set<std::int32_t>&) const override { return {}; }
    std::optional<Date> startTime(std::int32_t) const override { return std::nullopt; }
    std::optional<std::int32_t> parent(std::int32_t) const override { return std::nullopt; }
    std::optional<std::uint64_t> startTicks(std::int32_t) const override { return std::nullopt; }
    std::optional<std::vector<std::string>> arguments(std::int32_t) const override { return std::nullopt; }
    bool isAnswering() const override { return false; }
};

}  // namespace kestrow
