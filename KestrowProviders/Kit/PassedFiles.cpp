/*
 * Merges the indices a page has to look at from what the last page noted, or falls back to all
 * passed files when that note does not apply. `noteLeft` replaces the note as a whole under the
 * lock, and `toLookAt` only reads it.
 */
#include "KestrowProviders/Kit/PassedFiles.h"

#include <algorithm>
#include <numeric>

namespace kestrow {

std::vector<std::size_t> PassedFiles::toLookAt(const std::optional<Bytes>& state, std::size_t passed, std::size_t recent,
                                               const std::vector<std::size_t>& also) const {
    // The recent ones are the first files of the listing: they come first, in order; the few
    // others after them, sorted.
    std::vector<std::size_t> indices(std::min(recent, passed));
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    std::vector<std::size_t> others;
    {
        std::lock_guard lock(mutex_);
        if (!noted_ || state_ != state || passed_ > passed) {
            indices.resize(passed);
            std::iota(indices.begin(), indices.end(), std::size_t{0});
            return indices;
        }
        others = unsettled_;
        for (std::size_t index = passed_; index < passed; ++index) others.push_back(index);
    }
    others.insert(others.end(), also.begin(), also.end());
    // With 2 recent, 6 passed now, 4 passed before, 1 and 3 unsettled, and 5 and 9 in `also`, this
    // leaves 3, 4, 5 and 5; the answer is then 0, 1, 3, 4, 5.
    std::erase_if(others, [&](std::size_t index) { return index < indices.size() || index >= passed; });
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    indices.insert(indices.end(), others.begin(), others.end());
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
