#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Remote paths as the mirror keys them: "/" followed by the components joined with "/", so two
// spellings of one path ("/a//b/./c/..") are one key, one copy and one announced change.
namespace MirrorPath {

// The components in order: empty pieces and "." dropped, ".." taking back the one before (and
// ignored at the top). Compared byte for byte.
std::vector<std::string> components(const std::string& path);
// The normal form: "/" for the machine's root folder.
std::string normal(const std::string& path);
// The components of `path` below `root` (empty for the root itself); none when `path` is not
// inside `root` (components are compared, so "/rx" is not under "/r").
std::optional<std::vector<std::string>> relative(const std::string& path, const std::string& root);
// The copy's place relative to the mirror folder: 16 hexadecimal digits of the SHA-256 of the
// parent folder's normal form, "/", the file's own name unchanged.
std::string copyName(const std::string& path);

}  // namespace MirrorPath

}  // namespace kestrow
