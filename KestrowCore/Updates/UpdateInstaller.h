#pragma once

#include "KestrowBase/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kestrow {

// Puts a downloaded update in place of an installed copy, in two steps. `stage` checks the
// archive's size and signature before it is opened, unpacks it into a hidden folder beside the
// copy and checks that it is the same application at a higher build; nothing of the copy changes,
// and a failure leaves no staged folder behind. `swap`, at quit, exchanges the two folders in one
// step (renameat2 with RENAME_EXCHANGE where the file system has it, else two renames), so the
// copy's path holds the new one and the staged folder the old one, which is removed once the new
// copy has started. Throws UpdateError with the reason.
namespace UpdateInstaller {

struct Staged {
    std::filesystem::path folder;
    std::string version;
    std::int64_t build = 0;
};

// The hidden sibling the update is unpacked into: ".<name>.update" beside the copy.
std::filesystem::path stagingFolder(const std::filesystem::path& bundle);
Staged stage(std::span<const std::uint8_t> archive, std::int64_t expectedSize, const std::string& signature,
             const std::string& publicKey, const std::filesystem::path& bundle);
void swap(const std::filesystem::path& bundle, const std::filesystem::path& staged);

}  // namespace UpdateInstaller

}  // namespace kestrow
