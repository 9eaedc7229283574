#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// Why a failed write of an index pass holds indexing back until a later pass writes again: the
// disk is full (also when SQLite told it as an I/O error, which the room left on the disk of the
// failed file tells apart), or could not be read or written, or another program holds the
// database's lock. None for any other failure, which fails that one instance's batch alone and
// is only logged.
std::optional<std::string> indexHoldReason(const std::exception& error);

// The database file whose write failed, when the failure names one: the room on its disk tells
// whether a full disk has been given room again.
std::optional<std::filesystem::path> indexHoldFile(const std::exception& error);

}  // namespace kestrow
