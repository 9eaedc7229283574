/*
 * Converts storage kinds to and from their raw texts, matching exactly and by case, so both
 * directions must keep the same spellings.
 */
#include "KestrowModel/StoragePattern.h"

namespace kestrow {

std::string_view toString(StoragePattern::Kind kind) {
    switch (kind) {
    case StoragePattern::Kind::small: return "small";
    case StoragePattern::Kind::whole: return "whole";
    // Shares the final return, which also covers values outside the enum.
    case StoragePattern::Kind::appendOnly: break;
    }
    return "appendOnly";
}

template <>
std::optional<StoragePattern::Kind> fromString<StoragePattern::Kind>(std::string_view text) {
    if (text == "appendOnly") return StoragePattern::Kind::appendOnly;
    if (text == "small") return StoragePattern::Kind::small;
    if (text == "whole") return StoragePattern::Kind::whole;
    return std::nullopt;
}

}  // namespace kestrow
