#pragma once

#include <string_view>

namespace kestrow {

// Reports that a feature area is not built ("hooks") and stops the program: it logs the area, the
// function and the source location at error level, then aborts. Nothing in normal operation may
// reach it. The defaults name the caller (the builtins, unlike std::source_location, also work
// with clang 14 over libstdc++).
[[noreturn]] void unimplemented(std::string_view area, std::string_view function = __builtin_FUNCTION(),
                                std::string_view file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace kestrow
