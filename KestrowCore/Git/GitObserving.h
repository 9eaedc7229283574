#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowModel/GitObservation.h"

#include <filesystem>

namespace kestrow {

// How the windows follow the git state of a folder. Neither requirement waits for git.
class GitObserving {
public:
    virtual ~GitObserving() = default;

    // A new stream of observations for the folder, until its consumer stops reading. Nothing is
    // yielded before the folder has been resolved; a value is never repeated in a row.
    virtual Stream<GitObservation> observe(const std::filesystem::path& folder) = 0;
    // Asks for a fresh look at the folder now (its window became the key window).
    virtual void nudge(const std::filesystem::path& folder) = 0;
};

}  // namespace kestrow
