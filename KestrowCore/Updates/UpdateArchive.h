#pragma once

#include "KestrowBase/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrow {

// An update's archive: a gzip-compressed tar of the installed folder. Only plain files and
// folders are taken; an entry with an absolute name, a ".." part, a link or any other kind
// refuses the whole archive, and so does one that does not end where its headers say. Files
// are written 0755 when the archive marks them runnable by anyone, else 0644; folders 0755.
namespace UpdateArchive {

// Inflated archives larger than this are refused.
inline constexpr std::int64_t largestUnpacked = 2LL * 1024 * 1024 * 1024;

struct Entry {
    std::string name;  // relative, without "./" or a final "/"
    bool isFolder = false;
    bool runnable = false;
    std::uint64_t offset = 0;  // of the contents, in the tar
    std::uint64_t size = 0;
};

// The inflated tar. Throws UpdateError.
Bytes inflate(std::span<const std::uint8_t> gzip);
// The entries of a tar, checked as above. Throws UpdateError.
std::vector<Entry> entries(std::span<const std::uint8_t> tar);
// Writes the archive into `destination`, which must not exist yet (it is made, 0755). Throws
// UpdateError; what was written before a failure is left for the caller to remove.
void unpack(std::span<const std::uint8_t> gzip, const std::filesystem::path& destination);

}  // namespace UpdateArchive

}  // namespace kestrow
