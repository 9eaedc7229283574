#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The names of Claude Code's per-project folders under "projects".
struct ClaudeProjectFolder {
    // Over the path's UTF-16 units: ASCII letters and digits stay, every other unit becomes "-";
    // past 200 units the name is cut to 200 and followed by "-" and a base-36 hash of the path.
    static std::string name(std::string_view path);

    // The nearest of `folder` and its ancestors (up to "/") whose name is `storedName`, as a
    // folder path; none when none is.
    static std::optional<std::filesystem::path> home(const std::filesystem::path& folder, std::string_view storedName);

    static constexpr std::size_t longestName = 200;
};

}  // namespace kestrow
