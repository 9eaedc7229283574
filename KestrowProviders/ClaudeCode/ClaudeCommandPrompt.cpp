/*
 * Recovers what the person typed from the markup of a command prompt. A test of how the text
 * begins decides whether it is markup at all; only then does the opening tag choose between the
 * shell and the slash form. Elements are searched for by name across the text, so their order does
 * not matter.
 */
#include "KestrowProviders/ClaudeCode/ClaudeCommandPrompt.h"

#include "KestrowBase/Text.h"

#include <array>

namespace kestrow::ClaudeCommandPrompt {

namespace {

// Older versions put the message before the name.
constexpr std::array<std::string_view, 3> openings{"<command-name>", "<command-message>", "<bash-input>"};

// The text between the first "<tag>" and the "</tag>" after it; none when either is missing.
std::optional<std::string_view> element(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t begin = text.find(open);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t contentBegin = begin + open.size();
    // The search starts after the opening tag, so a closing tag standing earlier cannot match and
    // the length below cannot underflow.
    const std::size_t end = text.find(close, contentBegin);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(contentBegin, end - contentBegin);
}

std::optional<std::string> slashCommand(std::string_view text) {
    const auto name = element(text, "command-name");
    if (!name) return std::nullopt;
    std::string typed = text::trimmed(*name);
    // A '<' inside the name means other markup got caught between the tags, so no command is
    // reported.
    if (typed.empty() || typed.find('<') != std::string::npos) return std::nullopt;
    if (!typed.starts_with('/')) typed.insert(typed.begin(), '/');
    // Arguments are optional: "/rename" with " Login fix " gives "/rename Login fix", while blank
    // or unclosed ones leave "/rename".
    if (const auto arguments = element(text, "command-args")) {
        const std::string words = text::trimmed(*arguments);
        if (!words.empty()) typed += " " + words;
    }
    return typed;
}

std::optional<std::string> shellInput(std::string_view text) {
    const auto input = element(text, "bash-input");
    if (!input) return std::nullopt;
    const std::string command = text::trimmed(*input);
    if (command.empty()) return std::nullopt;
    return "!" + command;
}

}  // namespace

bool isMarkup(std::string_view text) {
    std::string_view start = text;
    while (!start.empty() && (start.front() == ' ' || start.front() == '\t' || start.front() == '\n' || start.front() == '\r')) {
        start.remove_prefix(1);
    }
    // Only the beginning counts, so a sentence that mentions one of these tags further on stays an
    // ordinary prompt.
    for (std::string_view opening : openings) {
        if (start.starts_with(opening)) return true;
    }
    return false;
}

std::optional<std::string> typed(std::string_view text) {
    if (!isMarkup(text)) return std::nullopt;
    const std::string trimmed = text::trimmed(text);
    if (trimmed.starts_with("<bash-input>")) return shellInput(trimmed);
    // Text opening with "<command-message>" comes here too, and gives none unless a
    // "<command-name>" element follows.
    return slashCommand(trimmed);
}

}  // namespace kestrow::ClaudeCommandPrompt
