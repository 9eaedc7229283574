#pragma once

#include <string>
#include <string_view>
#include <vector>

// The host aliases that the user's ssh configuration declares, offered when a computer is added.
// Only "Host" lines are read; this is not a parser of the whole configuration language (Match
// blocks, Include directives and every other keyword are passed over).
namespace kestrow::SSHConfigHosts {

// The concrete aliases of every "Host" line, in the order of their first appearance, each once.
// Patterns ("*", "?") and negations ("!") are left out. Never fails.
std::vector<std::string> hosts(std::string_view configuration);

}  // namespace kestrow::SSHConfigHosts
