#pragma once

#include "KestrowModel/IngestionStore.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace kestrow {

// Resolves folders on one machine to projects. Answers at once with what it knows; folders that
// still need git there are resolved in the background and reported later.
class MachineProjectResolving {
public:
    // Called from the resolver's own background work with the projects resolved since, by folder key.
    using Answered = std::function<void(const ResolvedProjects&)>;

    virtual ~MachineProjectResolving() = default;
    // A project for every folder (paths on the machine), keyed by the folder's path key. Keeps
    // `answered` (a later call replaces it) for what it resolves later. Returns without waiting
    // for the machine.
    virtual ResolvedProjects projects(const std::vector<std::filesystem::path>& folders, Answered answered) = 0;
};

}  // namespace kestrow
