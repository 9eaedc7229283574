#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/StoragePattern.h"

#include <string>
#include <vector>

namespace kestrow {

// One transcript folder on a machine that its mirror copies: whose transcripts, where, and which
// files under it are transcripts and how they grow.
struct MirroredRoot {
    ProviderID provider = ProviderID::claude;
    std::string path{};
    std::vector<StoragePattern> patterns{};

    bool operator==(const MirroredRoot&) const = default;
};

}  // namespace kestrow
