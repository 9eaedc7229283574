#include "KestrowBase/SharedText.h"

#include <algorithm>
#include <cstring>

namespace kestrow {

namespace {

// A writer's first block is small: the few texts of rows read again after a change are kept by
// those rows alone, each pinning its block for as long as the row is listed. Each next block
// doubles, up to a size where one allocation per block no longer counts.
constexpr std::size_t firstBlockSize = 512;
constexpr std::size_t largestBlockSize = 256 * 1024;

}  // namespace

SharedText::SharedText(std::string_view text) : size_(text.size()) {
    if (text.empty()) return;
    auto block = std::make_shared_for_overwrite<char[]>(text.size());
    char* bytes = block.get();
    std::memcpy(bytes, text.data(), text.size());
    bytes_ = std::shared_ptr<const char>(std::move(block), bytes);
}

SharedText SharedText::Writer::text(std::string_view text) {
    if (text.empty()) return {};
    if (capacity_ - used_ < text.size()) {
        const std::size_t next = capacity_ == 0 ? firstBlockSize : std::min(2 * capacity_, largestBlockSize);
        capacity_ = std::max(next, text.size());
        block_ = std::make_shared_for_overwrite<char[]>(capacity_);
        used_ = 0;
    }
    char* at = block_.get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return SharedText(std::shared_ptr<const char>(block_, at), text.size());
}

}  // namespace kestrow
