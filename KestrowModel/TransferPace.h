#pragma once

#include "KestrowModel/OutputPace.h"

#include <memory>
#include <optional>

namespace kestrow {

// The pacing a mirror grants one file transfer over its machine's link: the pace its output goes
// through (kept until the transfer ends) and the rate computed from the transfer's share of the
// link, when one was set.
struct TransferPace {
    std::shared_ptr<OutputPace> pace{};
    std::optional<double> attachedRate{};
};

}  // namespace kestrow
