#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrow::ProcFiles {

// A whole /proc file: these are made by the kernel at read time, so their size is unknown in
// advance, and a process can end between the open and the read. Absent when it cannot be opened
// or read, or when it is longer than `limit`; never throws.
std::optional<std::string> read(const std::string& path, std::size_t limit = 64 * 1024);

}  // namespace kestrow::ProcFiles
