#pragma once

#include <optional>
#include <string>

namespace kestrow {

// Whether a file system tells names apart by letter case, asked of the file system itself:
// ext4, xfs, btrfs and tmpfs do, unless the folder is marked case-folding; FAT, exFAT and NTFS do
// not. A file system of any other kind counts as case-sensitive: names that differ in case are
// never taken for one another on a guess.
namespace CaseSensitivity {

// The rule of the file system that holds the path (or, for a path that does not exist yet, its
// nearest existing folder).
bool ofFileSystemAt(const std::string& path);
// The rule of a file system type (statfs's f_type), when the type alone decides it.
std::optional<bool> ofFileSystemType(long type);

}  // namespace CaseSensitivity

}  // namespace kestrow
