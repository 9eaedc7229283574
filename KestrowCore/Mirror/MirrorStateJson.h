#pragma once

#include "KestrowCore/Mirror/MirrorState.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrow::MirrorStateJson {

// Compact JSON of version 1: optionals that are none are left out, inodes written as unsigned
// 64-bit integers, doubles with the digits that read back the same value.
std::string encode(const MirrorState& state);
// None when the text is no JSON object of the format: a required key missing, a value of the
// wrong type, or a number that does not fit its field. Unknown keys are ignored; the version and
// machine are not judged here. `listedSinceLoad` is false.
std::optional<MirrorState> decode(std::string_view text);

}  // namespace kestrow::MirrorStateJson
