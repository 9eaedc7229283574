/*
 * Copies a prompt from left to right and puts the stored paste in place of each numbered
 * placeholder it has an entry for. The search runs over the original text and not the result, so a
 * placeholder inside a pasted text is not expanded in turn.
 */
#include "KestrowProviders/ClaudeCode/PastedText.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kestrow::QueryRules {

namespace {

constexpr std::string_view placeholderStart = "[Pasted text #";

// A placeholder starting at `start`: "[Pasted text #", digits, anything but "]", then "]".
struct Placeholder {
    std::size_t end = 0;  // one past its "]"
    std::string_view digits;
};

std::optional<Placeholder> placeholderAt(std::string_view text, std::size_t start) {
    std::size_t position = start + placeholderStart.size();
    const std::size_t digitsStart = position;
    while (position < text.size() && text::isAsciiDigit(text[position])) ++position;
    if (position == digitsStart) return std::nullopt;
    const std::size_t close = text.find(']', position);
    if (close == std::string_view::npos) return std::nullopt;
    return Placeholder{close + 1, text.substr(digitsStart, position - digitsStart)};
}

std::optional<std::int64_t> numberOf(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits too large for 64 bits give none, which leaves their placeholder as written.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string expandingPastes(std::string_view text, const std::map<std::int64_t, std::string>& pastes, std::size_t most) {
    std::string result;
    // Each piece as far as it can bring the result past `most`.
    const auto add = [&](std::string_view piece) {
        // The result may reach most + 1 bytes, which shows that it went past the limit: with most
        // 10 and 8 bytes held, a piece adds at most 3. The test for npos is needed because npos +
        // 1 wraps to 0 and would leave no room at all.
        if (most != std::string::npos) piece = piece.substr(0, most + 1 - std::min(result.size(), most + 1));
        result.append(piece);
    };
    if (pastes.empty()) {
        add(text);
        return result;
    }
    result.reserve(std::min(text.size(), most));
    std::size_t copiedUpTo = 0;
    std::size_t searchFrom = 0;
    while (result.size() <= most) {
        const std::size_t start = text.find(placeholderStart, searchFrom);
        if (start == std::string_view::npos) break;
        const auto placeholder = placeholderAt(text, start);
        if (!placeholder) {
            // copiedUpTo stays where it is, so the text of this false start is copied along with
            // the next piece.
            searchFrom = start + 1;
            continue;
        }
        add(text.substr(copiedUpTo, start - copiedUpTo));
        const auto number = numberOf(placeholder->digits);
        const auto paste = number ? pastes.find(*number) : pastes.end();
        add(paste != pastes.end() ? std::string_view(paste->second) : text.substr(start, placeholder->end - start));
        copiedUpTo = searchFrom = placeholder->end;
    }
    add(text.substr(copiedUpTo));
    return result;
}

}  // namespace kestrow::QueryRules
