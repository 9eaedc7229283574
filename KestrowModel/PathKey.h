#pragma once

#include <filesystem>
#include <string>

namespace kestrow {

// The key text under which a folder or file is stored and matched: its path as written, with
// every trailing "/" removed while at least two characters remain (so "/" stays "/"). Keys are
// compared as exact texts; this does no other normalisation and never touches the disk.
std::string pathKey(const std::filesystem::path& path);

}  // namespace kestrow
