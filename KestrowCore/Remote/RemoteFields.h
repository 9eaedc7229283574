#pragma once

#include <string>
#include <vector>

namespace kestrow {

// The pieces of a line a machine's script printed, cut at every `separator`; empty pieces are
// kept only when `keepEmpty` (a field that may be blank keeps its place).
std::vector<std::string> remoteFields(const std::string& text, char separator, bool keepEmpty);

}  // namespace kestrow
