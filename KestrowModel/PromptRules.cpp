#include "KestrowModel/PromptRules.h"

#include "KestrowBase/Text.h"

#include <array>
#include <string>

namespace kestrow::PromptRules {

namespace {

// Texts the agents write into a user turn on their own. Slash commands and shell input typed by
// the person are prompts and stay.
constexpr std::array<std::string_view, 9> agentNotePrefixes{
    "<local-command-caveat>", "<local-command-stdout>", "<local-command-stderr>",
    "<bash-stdout>",          "<bash-stderr>",          "<task-notification>",
    "<system-reminder",       "<agent-message",         "[Request interrupted by user",
};

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text from its first character that is not white space. Leading ASCII white space followed by
// an ASCII character is skipped byte by byte, which is what most prompts need; anything else goes
// through the full Unicode trimming (a space carrying a combining mark is no white space).
std::string_view start(std::string_view text, std::string& scratch) {
    std::size_t first = 0;
    while (first < text.size() && isAsciiSpace(text[first])) ++first;
    if (first == text.size()) return {};
    if (static_cast<unsigned char>(text[first]) < 0x80) return text.substr(first);
    scratch = text::trimmed(text);
    return scratch;
}

}  // namespace

bool isExcluded(std::string_view text) {
    std::string scratch;
    const std::string_view trimmed = start(text, scratch);
    if (trimmed.empty()) return true;
    for (std::string_view prefix : agentNotePrefixes) {
        if (trimmed.starts_with(prefix)) return true;
    }
    return false;
}

bool isInterruptionMark(std::string_view text) {
    std::string scratch;
    std::string_view trimmed = start(text, scratch);
    while (!trimmed.empty() && isAsciiSpace(trimmed.back())) trimmed.remove_suffix(1);
    return trimmed.starts_with("[Request interrupted by user") && trimmed.ends_with(']');
}

}  // namespace kestrow::PromptRules
