/*
 * Turns the setting into its word and back; reading compares the text with toString of each value,
 * so one table of words serves both directions.
 */
#include "KestrowUI/Terminal/OptionAsMeta.h"

namespace kestrow {

std::string toString(OptionAsMeta value) {
    switch (value) {
        case OptionAsMeta::left: return "left";
        case OptionAsMeta::right: return "right";
        case OptionAsMeta::both: return "both";
        case OptionAsMeta::neither: return "neither";
    }
    return "left";
}

std::optional<OptionAsMeta> optionAsMetaFromString(std::string_view text) {
    for (auto value : allOptionAsMeta) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

}  // namespace kestrow
