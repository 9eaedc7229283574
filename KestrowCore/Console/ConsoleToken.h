#pragma once

#include <string>

namespace kestrow::ConsoleToken {

// A new console token: ConsoleTokenTunables::byteCount bytes from the kernel's secure random
// source, as lower-case hexadecimal (64 characters). Throws SystemError when no random bytes come.
std::string make();

}  // namespace kestrow::ConsoleToken
