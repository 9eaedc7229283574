#pragma once

#include "KestrowCore/Mirror/MirrorState.h"

#include <filesystem>
#include <string>

namespace kestrow {

// "mirror-state.json" in a machine's folder, and the repair of the copies against it.
namespace MirrorStateFile {

inline constexpr const char* fileName = "mirror-state.json";

// The saved state with the copies on disk made to agree with it: longer copies and incoming
// files cut back, missing or other ones forgotten, files it does not account for swept away.
// A missing, unreadable, other-version or other-machine file gives a fresh state and the mirror
// folder is deleted, so everything is fetched again. Never fails.
MirrorState load(const std::string& machine, const std::filesystem::path& folder,
                 const std::filesystem::path& mirrorFolder);
// Writes the state atomically, the machine's folder made first; logs and returns false when it
// cannot. Never throws.
bool save(const MirrorState& state, const std::filesystem::path& folder);

}  // namespace MirrorStateFile

}  // namespace kestrow
