#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrow {

// What the pages of one discovery pass have learnt of the files the backfill has passed, so that
// a page looks again only at those whose answer may have changed, not at every one of them.
//
// A discovery's listing is newest first and its backfill walks it downwards: the files above the
// frontier (`passed` of them) were each looked at by an earlier page. A file there needs a read
// only while it is recent (within the watermark's tick), waiting to be read again, unknown to its
// stored cursor, or read by the last page (its cursor is the one that page left). The others
// were settled (known, or failed as they are) and stay so while the next page starts from the
// state the last one left: a page that starts from any other state (a write the store did not
// take, a cursor read afresh) looks at every passed file again.
//
// Safe from any thread; a pass asks from one thread at a time.
class PassedFiles {
public:
    // How many files at the head of a newest-first listing were changed after `time`.
    template <typename Files>
    static std::size_t newerThan(const Files& files, Date time) {
        const auto newer = std::partition_point(files.begin(), files.end(),
                                                [time](const auto& file) { return file.modifiedAt > time; });
        return static_cast<std::size_t>(newer - files.begin());
    }

    // The indices in [0, `passed`) that a page starting from `state` looks at, in order: all of
    // them unless the last page left this very state, else the first `recent`, the `also`, the
    // files the last page left unsettled and those passed since.
    std::vector<std::size_t> toLookAt(const std::optional<Bytes>& state, std::size_t passed, std::size_t recent,
                                      const std::vector<std::size_t>& also) const;
    // A page that left `state` had looked at the first `passed` files, of which those `unsettled`
    // (and those it read) are to be looked at again.
    void noteLeft(std::optional<Bytes> state, std::size_t passed, std::vector<std::size_t> unsettled);

private:
    mutable std::mutex mutex_;
    bool noted_ = false;
    std::optional<Bytes> state_{};
    std::size_t passed_ = 0;
    std::vector<std::size_t> unsettled_{};
};

}  // namespace kestrow
