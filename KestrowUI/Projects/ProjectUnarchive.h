#pragma once

#include "KestrowModel/UserProject.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

// The question asked when a project comes out of the archive while sessions were started in its
// folders meanwhile: whether they join it.
struct ProjectUnarchive {
    UserProjectID project;
    std::string name;
    // Sessions started in its folders while it was archived, at least 1; none when the store could
    // not count them, so the question asks without a number rather than adding them unasked.
    std::optional<std::int64_t> count = 1;

    bool operator==(const ProjectUnarchive&) const = default;
};

}  // namespace kestrow
