/*
 * Turns a screen's plain text into a StartupMenu, or into an empty Reading when any part of the
 * layout does not fit. read works from the bottom up: the hint on the last line decides the kind,
 * the nearest rule above it bounds the menu, and the last blank line between them parts the
 * question from the options. Line then strips indent and cursor marker from each option line, and
 * singleChoiceMenu or checkboxMenu applies the rules of its kind. Text is compared by whole
 * grapheme clusters, so columns count characters while slices are cut at byte offsets. The
 * StartupMenu methods compare finished menus and convert them for relaying.
 */
#include "KestrowCore/Launching/StartupQuestionScreen.h"

#include "KestrowBase/Hash.h"
#include "KestrowBase/Text.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace kestrow {

namespace {

using Characters = std::vector<std::string_view>;

constexpr std::string_view cursorMarker = "\u276F";
constexpr std::string_view ruleCharacter = "\u2500";
constexpr std::string_view singleChoiceHint = "Enter to confirm \u00B7 Esc to cancel";
constexpr std::string_view checkboxHint = "Space to select \u00B7 Esc to reject all";
// A shorter run of the rule character does not count as a rule: nine are ordinary text, ten are a
// rule.
constexpr std::size_t shortestRule = 10;

// Pairs neighbouring boundaries, so four boundaries give three characters. The views point into
// `text`, which must outlive them.
Characters charactersOf(std::string_view text) {
    const auto boundaries = text::graphemeBoundaries(text);
    Characters characters;
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        characters.push_back(text.substr(boundaries[index], boundaries[index + 1] - boundaries[index]));
    }
    return characters;
}

// The scalar that begins at `at`, and its length; an ill-formed byte reads as U+FFFD of length 1.
std::pair<char32_t, std::size_t> scalarAt(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. Anything else, a stray continuation byte included, gives 0 and is replaced
    // below.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    // The shift leaves just the payload bits of the lead byte. For E2 9D AF the mask is 0x0F,
    // giving 0x2; the next two bytes make it 0x9D and then 0x276F.
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<unsigned char>(text[at + index]);
        if ((next >> 6) != 0x2) return {0xFFFD, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// scalarAt returns a length of at least 1 even for a bad byte, so the loop always moves on.
std::vector<char32_t> scalarsOf(std::string_view text) {
    std::vector<char32_t> scalars;
    for (std::size_t at = 0; at < text.size();) {
        const auto [value, length] = scalarAt(text, at);
        scalars.push_back(value);
        at += length;
    }
    return scalars;
}

// Unicode's White_Space property.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Without the characters at its end that are white space through and through.
std::string_view withoutTrailingWhiteSpace(std::string_view line) {
    auto characters = charactersOf(line);
    std::size_t kept = line.size();
    while (!characters.empty()) {
        const auto scalars = scalarsOf(characters.back());
        if (!std::all_of(scalars.begin(), scalars.end(), isWhiteSpace)) break;
        kept -= characters.back().size();
        characters.pop_back();
    }
    return line.substr(0, kept);
}

bool isRule(std::string_view line) {
    const auto characters = charactersOf(text::trimmedBlanks(line));
    return characters.size() >= shortestRule &&
           std::all_of(characters.begin(), characters.end(), [](std::string_view c) { return c == ruleCharacter; });
}

// Splits the screen into lines without trailing white space and drops the empty ones at the end,
// so the last element is the lowest line with text. A blank screen gives an empty list.
std::vector<std::string> screenLines(std::string_view screen) {
    std::string text;
    // Dropping every carriage return makes "\r\n" and "\n" split alike.
    std::remove_copy(screen.begin(), screen.end(), std::back_inserter(text), '\r');
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // For the last line `end` is npos, which as a length takes all the rest.
        const std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
        lines.emplace_back(withoutTrailingWhiteSpace(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

template <class Texts>
bool allDifferent(const Texts& texts) {
    std::set<std::string> seen;
    for (const auto& text : texts) {
        // insert reports false for a text that is already in the set; the comparison is exact,
        // case included.
        if (!seen.insert(std::string(text)).second) return false;
    }
    return true;
}

// Accepts the block only if every line is a choice. A checkbox line or an empty text rejects the
// whole menu, since leaving out one line would misstate what is on the screen.
std::optional<StartupMenu> singleChoiceMenu(std::string words, const std::vector<StartupQuestionScreen::Line>& lines) {
    if (lines.size() < 2) return std::nullopt;
    std::vector<std::string> labels;
    StartupMenu menu{StartupMenu::Kind::singleChoice, std::move(words), {}, std::nullopt};
    for (const auto& line : lines) {
        if (line.text.empty() || StartupQuestionScreen::Box::from(line.text)) return std::nullopt;
        // The marker counts towards the column, so "❯ 1. Yes" and "  2. No" both start at 2. A
        // wrapped line indented to 5 makes the menu unreadable and is not taken for a third
        // option.
        if (line.column != lines.front().column) return std::nullopt;
        labels.push_back(line.text);
        menu.options.push_back({line.text, std::nullopt, line.isCursor});
    }
    // Callers pick an option by its label, so two equal ones would be ambiguous.
    if (!allDifferent(labels)) return std::nullopt;
    return menu;
}

// Takes the last line as the confirming one and requires all lines before it to be boxes in one
// column. Two lines are the least: one box and its confirming line.
std::optional<StartupMenu> checkboxMenu(std::string words, const std::vector<StartupQuestionScreen::Line>& lines) {
    if (lines.size() < 2) return std::nullopt;
    const auto& confirming = lines.back();
    if (confirming.text.empty() || StartupQuestionScreen::Box::from(confirming.text)) return std::nullopt;
    const std::size_t boxColumn = lines.front().column;
    // The confirming line may be indented further than the boxes, but not less.
    if (confirming.column < boxColumn) return std::nullopt;
    StartupMenu menu{StartupMenu::Kind::checkboxes, std::move(words), {}, std::nullopt};
    std::vector<std::string> labels;
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
        const auto box = StartupQuestionScreen::Box::from(lines[index].text);
        if (!box || lines[index].column != boxColumn || box->label.empty()) return std::nullopt;
        labels.push_back(box->label);
        menu.options.push_back({box->label, box->ticked, lines[index].isCursor});
    }
    // The confirming line joins the check, so its text cannot be mistaken for a box's label.
    labels.push_back(confirming.text);
    if (!allDifferent(labels)) return std::nullopt;
    menu.confirmation = StartupMenu::Option{confirming.text, std::nullopt, confirming.isCursor};
    return menu;
}

}  // namespace

std::optional<std::size_t> StartupMenu::cursor() const {
    for (std::size_t index = 0; index < options.size(); ++index) {
        if (options[index].isCursor) return index;
    }
    return std::nullopt;
}

bool StartupMenu::isSameQuestion(const StartupMenu& other) const {
    // The equal sizes established here keep the indexing of `other.options` below in range.
    if (kind != other.kind || words != other.words || options.size() != other.options.size()) return false;
    for (std::size_t index = 0; index < options.size(); ++index) {
        if (options[index].label != other.options[index].label) return false;
    }
    if (confirmation.has_value() != other.confirmation.has_value()) return false;
    return !confirmation || confirmation->label == other.confirmation->label;
}

// Labels and order are kept, but the cursor is dropped. A box without a tick value is relayed as
// unticked.
ConsoleReplies::Question StartupMenu::question(const std::string& folder) const {
    using Question = ConsoleReplies::Question;
    Question relayed{folder, words, {}};
    if (kind == Kind::singleChoice) {
        std::vector<std::string> labels;
        for (const auto& option : options) labels.push_back(option.label);
        relayed.options = Question::Options::choices(std::move(labels));
    } else {
        std::vector<Question::Box> boxes;
        for (const auto& option : options) boxes.push_back({option.label, option.ticked.value_or(false)});
        relayed.options = Question::Options::boxes(std::move(boxes));
    }
    return relayed;
}

namespace StartupQuestionScreen {

// Advances a character index and a byte offset side by side, because the marker is one character
// but three bytes. "  ❯ 2. No" gives column 4 and cuts at byte 6, leaving "2. No". Only plain
// spaces are skipped, and only one marker is taken off.
Line::Line(std::string_view line) {
    const auto characters = charactersOf(line);
    std::size_t index = 0;
    std::size_t bytes = 0;
    auto skipSpaces = [&] {
        while (index < characters.size() && characters[index] == " ") bytes += characters[index++].size();
    };
    skipSpaces();
    if (index < characters.size() && characters[index] == cursorMarker) {
        isCursor = true;
        bytes += characters[index++].size();
        skipSpaces();
    }
    column = index;
    text = std::string(line.substr(bytes));
}

std::optional<Box> Box::from(std::string_view text) {
    const auto characters = charactersOf(text);
    // The size check comes first, since the four characters are then indexed directly.
    if (characters.size() < 4 || characters[0] != "[" || characters[2] != "]" || characters[3] != " ") {
        return std::nullopt;
    }
    bool ticked = false;
    // Compared as a whole character, so a check mark followed by a variation selector matches
    // neither form and the line is no box.
    if (characters[1] == "\u2714") {
        ticked = true;
    } else if (characters[1] != " ") {
        return std::nullopt;
    }
    std::size_t prefix = 0;
    // Added up in bytes: "[ ] " takes 4, the ticked form 6.
    for (std::size_t index = 0; index < 4; ++index) prefix += characters[index].size();
    return Box{ticked, std::string(text::trimmedBlanks(text.substr(prefix)))};
}

// An empty screen counts as showing nothing. An ill-formed byte does not, because it reads as
// U+FFFD, which is not white space.
bool showsNothing(std::string_view screen) {
    const std::vector<char32_t> scalars = scalarsOf(screen);
    return std::all_of(scalars.begin(), scalars.end(), isWhiteSpace);
}

// Traced on a body of "Trust it?", "", "❯ 1. Yes", "  2. No": the blank at index 1 puts
// optionsBegin at 2, the words are "Trust it?" and two options go to singleChoiceMenu.
Reading read(std::string_view screen) {
    const auto lines = screenLines(screen);
    if (lines.size() < 2) return Reading::notAMenu();

    // The agents have drawn the hint in title case and in lower case; its words and separators
    // must still be exactly these.
    const std::string hint = text::caseFolded(text::trimmedBlanks(lines.back()));
    StartupMenu::Kind kind;
    if (hint == text::caseFolded(singleChoiceHint)) {
        kind = StartupMenu::Kind::singleChoice;
    } else if (hint == text::caseFolded(checkboxHint)) {
        kind = StartupMenu::Kind::checkboxes;
    } else {
        return Reading::notAMenu();
    }

    std::optional<std::size_t> rule;
    // Starts just above the hint and stops at the first rule met, so older output with rules of
    // its own higher up is ignored.
    for (std::size_t index = lines.size() - 1; index-- > 0;) {
        if (isRule(lines[index])) {
            rule = index;
            break;
        }
    }
    if (!rule) return Reading::notAMenu();

    // Leaves out both the rule and the hint. Blank lines above the hint must go next, or the
    // search below would take one of them for the gap before the options.
    std::vector<std::string> body(lines.begin() + static_cast<std::ptrdiff_t>(*rule) + 1, lines.end() - 1);
    while (!body.empty() && body.back().empty()) body.pop_back();
    if (body.empty()) return Reading::notAMenu();

    std::size_t optionsBegin = 0;
    // Finds the last blank line. Without one optionsBegin stays 0, the question loop has nothing
    // to read and the screen is rejected for want of words.
    for (std::size_t index = body.size(); index-- > 0;) {
        if (body[index].empty()) {
            optionsBegin = index + 1;
            break;
        }
    }
    std::vector<Line> options;
    for (std::size_t index = optionsBegin; index < body.size(); ++index) options.emplace_back(body[index]);
    // No marker or two of them can come from a half-drawn screen, and then the place where a key
    // would act is unknown.
    if (std::count_if(options.begin(), options.end(), [](const Line& line) { return line.isCursor; }) != 1) {
        return Reading::notAMenu();
    }

    std::string words;
    bool anyWords = false;
    // Stops before the separating blank line; writing it as index + 1 avoids subtracting from an
    // optionsBegin of 0.
    for (std::size_t index = 0; index + 1 < optionsBegin; ++index) {
        const std::string_view question = text::trimmedBlanks(body[index]);
        if (question.empty()) continue;
        // A marker up here suggests that a blank line split the options, so the block below would
        // be just part of the list.
        if (question.starts_with(cursorMarker)) return Reading::notAMenu();
        if (anyWords) words += "\n";
        words += question;
        anyWords = true;
    }
    if (!anyWords) return Reading::notAMenu();

    auto menu = kind == StartupMenu::Kind::singleChoice ? singleChoiceMenu(std::move(words), options)
                                                        : checkboxMenu(std::move(words), options);
    return menu ? Reading::of(std::move(*menu)) : Reading::notAMenu();
}

}  // namespace StartupQuestionScreen

}  // namespace kestrow

// Hashes the same fields as the defaulted equality, as do the two hashes below, so equal values
// get equal hashes.
std::size_t std::hash<kestrow::StartupMenu::Option>::operator()(const kestrow::StartupMenu::Option& option) const noexcept {
    using kestrow::detail::combineHash;
    std::size_t seed = std::hash<std::string>{}(option.label);
    seed = combineHash(seed, std::hash<std::optional<bool>>{}(option.ticked));
    return combineHash(seed, std::hash<bool>{}(option.isCursor));
}

std::size_t std::hash<kestrow::StartupMenu>::operator()(const kestrow::StartupMenu& menu) const noexcept {
    using kestrow::detail::combineHash;
    std::size_t seed = std::hash<int>{}(static_cast<int>(menu.kind));
    seed = combineHash(seed, std::hash<std::string>{}(menu.words));
    // The running seed is fed into each step, so the order of the options takes part in the hash.
    for (const auto& option : menu.options) seed = combineHash(seed, std::hash<kestrow::StartupMenu::Option>{}(option));
    return combineHash(seed, menu.confirmation ? std::hash<kestrow::StartupMenu::Option>{}(*menu.confirmation) : 0);
}

std::size_t std::hash<kestrow::StartupQuestionScreen::Reading>::operator()(
    const kestrow::StartupQuestionScreen::Reading& reading) const noexcept {
    // An absent menu hashes to 0; a present one is mixed with 1 to set it apart.
    return reading.menu ? kestrow::detail::combineHash(1, std::hash<kestrow::StartupMenu>{}(*reading.menu)) : 0;
}
