#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::ShellWords {

// The words of a line of command-line arguments typed by the person, quoted as in a shell and
// never expanded (no variables, wildcards or "~"):
// - words are separated by spaces, tabs, line feeds and carriage returns (a no-break space is part
//   of a word);
// - 'single quotes' keep everything up to the next single quote as it is;
// - "double quotes" keep everything up to the next unescaped double quote; inside them a backslash
//   before ", \, $ or ` gives that character alone, and before anything else stays with it (so a
//   backslash before a line break stays, with the line break);
// - outside quotes a backslash takes the next character as it is, a line break included (there is
//   no line continuation);
// - quoted runs and the characters touching them make one word; "" and '' make an empty word.
// None when the line ends inside quotes or right after a backslash. A carriage return with a line
// feed counts as one character. Only ASCII characters have a meaning here, and the bytes of any
// other UTF-8 character are never ASCII, so the line is read byte by byte.
std::optional<std::vector<std::string>> arguments(std::string_view text);

}  // namespace kestrow::ShellWords
