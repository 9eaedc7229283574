/*
 * Tells staged part files from others by the name alone.
 */
#include "KestrowModel/RemoteStagingFile.h"

#include <algorithm>

namespace kestrow {

bool RemoteStagingFile::isStagingName(std::string_view name) {
    constexpr std::string_view prefix = ".kestrow-save-";
    constexpr std::string_view suffix = ".part";
    // With a length of exactly 14 + 32 + 5 = 51, prefix, digits and suffix cannot overlap and
    // substr stays in range.
    if (name.size() != prefix.size() + 32 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(prefix.size(), 32);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace kestrow
