#include "KestrowModel/UserProject.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <cctype>

namespace kestrow {

std::optional<std::string> UserProject::normalizedName(std::string_view name) {
    std::string trimmed = text::trimmed(name);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool UserProject::sameName(std::string_view first, std::string_view second) {
    const auto left = normalizedName(first);
    const auto right = normalizedName(second);
    if (!left || !right) return false;
    return std::equal(left->begin(), left->end(), right->begin(), right->end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace kestrow
