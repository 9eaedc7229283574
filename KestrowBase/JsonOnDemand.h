#pragma once

#include "KestrowBase/Json.h"

#include <span>
#include <string_view>

namespace kestrow::json {

// How simdjson's on-demand parser took a text.
enum class OnDemandVerdict {
    read,       // the text is JSON and the value is what nlohmann would have read
    tooDeep,    // arrays and objects nest deeper than maximumNesting: no JSON to us
    undecided,  // simdjson declined it (a syntax error, a number it does not read, a lone
                // surrogate…); nlohmann decides, so that what is JSON stays exactly its choice
};

// Reads `text` with simdjson's on-demand parser into `value`, visiting every value so that a
// fault anywhere in the text is found. With `members`, a top-level object keeps only those
// members (the others are checked, never built); a value of another type is kept whole.
OnDemandVerdict readOnDemand(std::string_view text, const std::span<const std::string_view>* members, Json& value);

}  // namespace kestrow::json
