#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// A path or line inside a logged failure text: in double quotes, with backslash, double quote
// and single quote escaped by a backslash, tab, line feed, carriage return and NUL as "\t", "\n",
// "\r", "\0", and other control characters as "\u{hex}".
std::string quotedLiteral(std::string_view text);

}  // namespace kestrow
