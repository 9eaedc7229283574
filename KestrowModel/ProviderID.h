#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrow {

// The kinds of coding agent. The raw texts ("claude", "codex") are stored and written into keys
// and settings names, so they never change.
enum class ProviderID { claude, codex };

// Every kind, in the order in which agents are listed and tried: Claude Code first.
inline constexpr std::array<ProviderID, 2> allProviderIDs{ProviderID::claude, ProviderID::codex};

std::string_view toString(ProviderID provider);

// Enumerations with raw texts read them back with fromString<Enum>(text); each enumeration's
// header repeats this declaration and specialises it.
template <class Enum>
std::optional<Enum> fromString(std::string_view text);
// The kind of a raw text, compared exactly ("Claude" is none).
template <>
std::optional<ProviderID> fromString<ProviderID>(std::string_view text);

// The agent's name as people see it: "Claude Code" or "Codex".
std::string_view displayName(ProviderID provider);

}  // namespace kestrow
