#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Addresses of the pages sessions publish through the agent's artifact tool.
namespace ArtifactLink {

// The page's address as it is kept: an absolute "https" or "http" address with a host and
// nothing that a link could not carry (white space, control characters, back-slashes). None for
// any other text.
std::optional<std::string> page(std::string_view address);

// Whether the address is a page of the Claude site ("https" on claude.ai or one of its
// sub-domains), the only pages the window opens or copies.
bool isClaudePage(std::string_view address);

}  // namespace ArtifactLink

}  // namespace kestrow
