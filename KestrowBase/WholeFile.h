#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// The bytes of a regular file, or none when it cannot be opened or read, or is something else
// (a folder, a pipe, a device): never an exception, and never a wait for a writer.
std::optional<std::string> wholeFile(const std::filesystem::path& file);

// Appends what is left to read of an open descriptor, up to its end; false, with errno set, when a
// read fails (what came before stays appended).
bool readToEnd(int fd, std::string& contents);

}  // namespace kestrow
