#pragma once

#include "KestrowCore/Remote/MachineMirroring.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrow {

// One file transfer over a machine's link, known to the machine's mirror for as long as it
// lives: begun when made, ended when it goes, however the transfer ended. Its pace (none when
// there is no mirror or it paces nothing) goes to the runs that carry the transfer's bytes.
class MirrorTransfer {
public:
    MirrorTransfer(std::shared_ptr<MachineMirroring> mirror, std::int64_t allowance);
    ~MirrorTransfer();
    MirrorTransfer(const MirrorTransfer&) = delete;
    MirrorTransfer& operator=(const MirrorTransfer&) = delete;

    std::shared_ptr<OutputPace> pace() const { return transfer_ ? transfer_->pace : nullptr; }

private:
    std::shared_ptr<MachineMirroring> mirror_;
    std::optional<TransferPace> transfer_;
};

}  // namespace kestrow
