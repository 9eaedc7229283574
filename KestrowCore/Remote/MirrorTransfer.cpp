#include "KestrowCore/Remote/MirrorTransfer.h"

namespace kestrow {

MirrorTransfer::MirrorTransfer(std::shared_ptr<MachineMirroring> mirror, std::int64_t allowance)
    : mirror_(std::move(mirror)), transfer_(mirror_ ? mirror_->beginTransfer(allowance) : std::nullopt) {}

MirrorTransfer::~MirrorTransfer() {
    if (transfer_ && transfer_->pace) mirror_->endTransfer(transfer_->pace);
}

}  // namespace kestrow
