#pragma once

#include "KestrowBase/Json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace kestrow::json {

// As parseMendingMembers, with every string kept built as its first `mostStringBytes` at most, at
// a character's edge; the whole text is checked all the same. For a reader that keeps only the
// start of a long text: a prompt of a pasted log is not built whole beside its line.
std::optional<Json> parseMendingMembersCut(std::string_view text, std::span<const std::string_view> members,
                                           std::size_t mostStringBytes);
std::optional<Json> parseMendingMembersCut(std::string_view text, std::span<const std::string_view> members,
                                           std::span<const std::string_view> later,
                                           const std::function<bool(const Json& kept)>& wanted,
                                           std::size_t mostStringBytes);

}  // namespace kestrow::json
