#pragma once

#include <string_view>

namespace kestrow::LaunchArguments {

// Whether a value read from the agents' own files (a session or thread id) can stand as an
// argument of the agent's command line as it is: not empty, free of NUL, and not starting with
// "-", so a tampered transcript can never turn it into an option of the agent.
inline bool isPlainValue(std::string_view value) {
    return !value.empty() && value.front() != '-' && value.find('\0') == std::string_view::npos;
}

}  // namespace kestrow::LaunchArguments
