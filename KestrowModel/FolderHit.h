#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"

#include <cstddef>
#include <functional>

namespace kestrow {

// A folder the user has sessions in: its project and the time of its newest session activity.
// Two hits of one folder with different times share their id but are not equal.
struct FolderHit {
    ProjectRef project = {};
    Date lastActivityAt = {};

    // The folder's key: its machine and its canonical path there.
    ProjectKey id() const;

    bool operator==(const FolderHit&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::FolderHit> {
    std::size_t operator()(const kestrow::FolderHit& hit) const noexcept {
        return kestrow::detail::combineHash(std::hash<kestrow::ProjectRef>{}(hit.project),
                                            std::hash<kestrow::Date::rep>{}(hit.lastActivityAt.time_since_epoch().count()));
    }
};
