#pragma once

#include <filesystem>

namespace kestrow {

// Whether a server accepts connections on the local socket now, asked without waiting: a server
// whose queue of connections is full still listens. False for a path too long for a socket.
bool socketListens(const std::filesystem::path& socket);

}  // namespace kestrow
