#include "KestrowProviders/Kit/PassedFiles.h"

#include <algorithm>
#include <numeric>

namespace kestrow {

std::vector<std::size_t> PassedFiles::toLookAt(const std::optional<Bytes>& state, std::size_t passed, std::size_t recent,
                                               const std::vector<std::size_t>& also) const {
    std::vector<std::size_t> indices;
    {
        std::lock_guard lock(mutex_);
        if (!noted_ || state_ != state || passed_ > passed) {
            indices.resize(passed);
            std::iota(indices.begin(), indices.end(), std::size_t{0});
            return indices;
        }
        indices = unsettled_;
        for (std::size_t index = passed_; index < passed; ++index) indices.push_back(index);
    }
    for (std::size_t index = 0; index < std::min(recent, passed); ++index) indices.push_back(index);
    indices.insert(indices.end(), also.begin(), also.end());
    std::erase_if(indices, [&](std::size_t index) { return index >= passed; });
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

void PassedFiles::noteLeft(std::optional<Bytes> state, std::size_t passed, std::vector<std::size_t> unsettled) {
    std::erase_if(unsettled, [&](std::size_t index) { return index >= passed; });
    std::sort(unsettled.begin(), unsettled.end());
    unsettled.erase(std::unique(unsettled.begin(), unsettled.end()), unsettled.end());
    std::lock_guard lock(mutex_);
    noted_ = true;
    state_ = std::move(state);
    passed_ = passed;
    unsettled_ = std::move(unsettled);
}

}  // namespace kestrow
