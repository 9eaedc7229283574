/*
 * Prints and hashes a process reference from the same two parts that equality compares, machine
 * and id, so equal references give equal text and equal hashes.
 */
#include "KestrowModel/ProcessRef.h"

#include <fmt/format.h>

namespace kestrow {

std::string ProcessRef::description() const {
    if (machine_) {
        return fmt::format("pid {} on {}", pid_, machine_->rawValue());
    }
    return fmt::format("pid {}", pid_);
}

}  // namespace kestrow

std::size_t std::hash<kestrow::ProcessRef>::operator()(const kestrow::ProcessRef& process) const noexcept {
    std::size_t seed = kestrow::detail::hashOfMachine(process.machine());
    return kestrow::detail::combineHash(seed, std::hash<std::int32_t>{}(process.pid()));
}
