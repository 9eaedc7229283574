#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Which Alt keys act as Meta in a terminal (ESC before the key) rather than giving the
// keyboard's own characters. Raw values "left", "right", "both", "neither".
enum class OptionAsMeta { left, right, both, neither };

inline constexpr std::array<OptionAsMeta, 4> allOptionAsMeta{OptionAsMeta::left, OptionAsMeta::right, OptionAsMeta::both,
                                                             OptionAsMeta::neither};

std::string toString(OptionAsMeta value);
std::optional<OptionAsMeta> optionAsMetaFromString(std::string_view text);
inline bool includesLeft(OptionAsMeta value) { return value == OptionAsMeta::left || value == OptionAsMeta::both; }
inline bool includesRight(OptionAsMeta value) { return value == OptionAsMeta::right || value == OptionAsMeta::both; }

}  // namespace kestrow
