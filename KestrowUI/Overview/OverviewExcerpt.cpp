/*
 * Reduces a conversation to the latest prompt on one line and the end of the reply to it.
 * `fromTurns` picks the turns, `oneLine` folds the prompt and `tail` keeps the reply's end; a card
 * calls `tail` again with its own smaller budget. Texts are split into views of whole characters,
 * so no cut falls inside one, and these views point into the caller's text, which must outlive
 * them.
 */
#include "KestrowUI/Overview/OverviewExcerpt.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/PromptRules.h"

#include <vector>

namespace kestrow {

namespace {

// One character but three bytes in UTF-8; the limits count it as one.
constexpr std::string_view ellipsis = "…";

// A character counts as white space when its first code point has Unicode's White_Space
// property; a carriage return and line feed pair is one such character.
bool isWhiteSpace(std::string_view character) {
    const auto points = text::codePoints(character);
    // Text that yields no code points counts as content, so it is kept and not trimmed away.
    if (!points || points->empty()) return false;
    const char32_t first = points->front();
    switch (first) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return first >= 0x2000 && first <= 0x200A;
    }
}

std::vector<std::string_view> charactersOf(std::string_view text) {
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(text);
    std::vector<std::string_view> characters;
    // Needs at least one bound, as the unsigned subtraction would wrap on none. Bounds include
    // both ends: "abc" has 0, 1, 2 and 3, which make three characters.
    characters.reserve(bounds.size() - 1);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) characters.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return characters;
}

std::string joinedCharacters(const std::vector<std::string_view>& characters, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += characters[i];
    return text;
}

std::vector<std::string_view> trimmedCharacters(std::string_view text) {
    std::vector<std::string_view> characters = charactersOf(text);
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && isWhiteSpace(characters[first])) ++first;
    while (last > first && isWhiteSpace(characters[last - 1])) --last;
    return {characters.begin() + static_cast<std::ptrdiff_t>(first), characters.begin() + static_cast<std::ptrdiff_t>(last)};
}

bool isBlank(const std::vector<std::string_view>& line) {
    for (std::string_view character : line) {
        if (!isWhiteSpace(character)) return false;
    }
    return true;
}

// The end of a line that no longer fits whole, within `room` characters, from its first word
// boundary on.
std::string cutLine(const std::vector<std::string_view>& line, std::size_t room) {
    // Characters before `from` are beyond the room. With "alpha beta gamma" and a room of 8,
    // `from` is 8, inside "beta"; the next space is at 10, so the result is "…gamma". A line with
    // no space after `from` is cut within its word.
    std::size_t from = line.size() > room ? line.size() - room : 0;
    for (std::size_t i = from; i < line.size(); ++i) {
        if (line[i] == " ") {
            from = i + 1;
            break;
        }
    }
    return std::string(ellipsis) + joinedCharacters(line, from, line.size());
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::canonicallyEqual(*a, *b);
}

// Turns a text that was only white space into no text, so that a card's tests for a prompt or
// reply need not look for empty strings.
std::optional<std::string> presentUnlessEmpty(std::string text) {
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

}  // namespace

std::string OverviewExcerpt::oneLine(std::string_view text) {
    std::vector<std::string_view> folded;
    bool pendingSpace = false;
    for (std::string_view character : charactersOf(text)) {
        if (isWhiteSpace(character)) {
            // The space is only noted here and written before the next visible character, so a run
            // gives one space and white space at either end gives none: " a \n b " becomes "a b".
            pendingSpace = !folded.empty();
            continue;
        }
        if (pendingSpace) folded.emplace_back(" ");
        pendingSpace = false;
        folded.push_back(character);
    }
    if (folded.size() <= promptLimit) return joinedCharacters(folded, 0, folded.size());
    // Leaves one place for the ellipsis: 501 characters become 499 and "…", exactly the limit.
    return joinedCharacters(folded, 0, promptLimit - 1) + std::string(ellipsis);
}

std::string OverviewExcerpt::tail(std::string_view text, std::size_t limit) {
    const std::vector<std::string_view> characters = trimmedCharacters(text);
    if (characters.size() <= limit) return joinedCharacters(characters, 0, characters.size());

    std::vector<std::vector<std::string_view>> lines(1);
    for (std::string_view character : characters) {
        if (character == "\n") {
            lines.emplace_back();
        } else {
            lines.back().push_back(character);
        }
    }
    // Kept lines, the earliest last; a line's cost is its length and its line feed.
    std::vector<std::string> kept;
    std::vector<bool> keptBlank;
    bool cut = false;
    std::size_t used = 0;
    // Goes from the last line upwards and stops at the first that does not fit, so the kept lines
    // are always one unbroken end of the text.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::size_t cost = line->size() + 1;
        if (used + cost <= limit) {
            kept.push_back(joinedCharacters(*line, 0, line->size()));
            keptBlank.push_back(isBlank(*line));
            used += cost;
            continue;
        }
        // The 1 is for the ellipsis, and the test keeps the unsigned subtraction from wrapping.
        // With a limit of 380 and a last line of 300, `used` is 301 and the line above may keep 78
        // characters.
        const std::size_t room = limit > used + 1 ? limit - used - 1 : 0;
        // With less room than this the line is left out whole instead of showing a short scrap.
        if (room >= 41) {
            kept.push_back(cutLine(*line, room));
            keptBlank.push_back(false);
            cut = true;
        }
        break;
    }
    // A cut line is itself the top and carries the ellipsis, so blank lines can only lead when
    // nothing was cut. The back of `kept` is the earliest line.
    if (!cut) {
        while (!kept.empty() && keptBlank.back()) {
            kept.pop_back();
            keptBlank.pop_back();
        }
    }
    std::string result;
    for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
        if (!result.empty() || line != kept.rbegin()) result += '\n';
        result += *line;
    }
    return result;
}

OverviewExcerpt OverviewExcerpt::fromTurns(const ConversationTurns& turns) {
    OverviewExcerpt excerpt;
    if (turns.turns.empty()) return excerpt;
    if (const ConversationTurn& newest = turns.turns.front(); newest.role == ConversationTurn::Role::assistant) {
        excerpt.reply = presentUnlessEmpty(tail(newest.text, replyLimit));
        // Set even when the reply's text came out empty, so `saidAt` still gives the time of that
        // turn.
        excerpt.replyAt = newest.timestamp;
    }
    // Older replies are passed over until the person's newest real prompt. The search ends there
    // even if that prompt is blank, and an older one is not shown in its place.
    for (const ConversationTurn& turn : turns.turns) {
        // The agent's interruption mark stands on the person's side but is not their prompt.
        if (turn.role != ConversationTurn::Role::user || PromptRules::isInterruptionMark(turn.text)) continue;
        excerpt.prompt = presentUnlessEmpty(oneLine(turn.text));
        excerpt.promptAt = turn.timestamp;
        break;
    }
    return excerpt;
}

bool operator==(const OverviewExcerpt& a, const OverviewExcerpt& b) {
    return sameText(a.prompt, b.prompt) && a.promptAt == b.promptAt && sameText(a.reply, b.reply) &&
           a.replyAt == b.replyAt;
}

}  // namespace kestrow
