/*
 * Gives each agent kind its raw text and its shown name. Reading back compares a text with what
 * toString gives for each listed kind, so a kind missing from allProviderIDs would be written but
 * never read back.
 */
#include "KestrowModel/ProviderID.h"

namespace kestrow {

std::string_view toString(ProviderID provider) {
    switch (provider) {
    case ProviderID::claude:
        return "claude";
    case ProviderID::codex:
        return "codex";
    }
    return "claude";
}

template <>
std::optional<ProviderID> fromString<ProviderID>(std::string_view text) {
    for (ProviderID provider : allProviderIDs) {
        if (toString(provider) == text) {
            return provider;
        }
    }
    return std::nullopt;
}

std::string_view displayName(ProviderID provider) {
    switch (provider) {
    case ProviderID::claude:
        return "Claude Code";
    case ProviderID::codex:
        return "Codex";
    }
    return "Claude Code";
}

}  // namespace kestrow
