#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrow {

// Pure rules for the person's prompts.
namespace QueryRules {

// The text with every placeholder "[Pasted text #N…]" whose number has an entry in `pastes`
// replaced by that entry (inserted as it is); other placeholders stay as written. With `most`, the
// expansion ends once it holds more than `most` bytes (what follows is for a caller that keeps no
// more than that).
std::string expandingPastes(std::string_view text, const std::map<std::int64_t, std::string>& pastes,
                            std::size_t most = std::string::npos);

}  // namespace QueryRules

}  // namespace kestrow
