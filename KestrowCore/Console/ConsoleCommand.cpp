/*
 * Turns a typed message into a ConsoleCommand: parse cuts it into lines, takes the first that is
 * not blank and sends it down one of two paths. A message beginning with "new" goes to parseNew,
 * which keeps the lines apart because later ones belong to the prompt. Other messages are
 * flattened to one line and matched by byVerb, which falls back to a search. The helpers work on
 * code points and encode their results as UTF-8 again, so the white-space tests see whole
 * characters rather than bytes.
 */
#include "KestrowCore/Console/ConsoleCommand.h"

#include "KestrowBase/Text.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow {

namespace {

using CodePoints = std::u32string;

CodePoints decoded(std::string_view text) {
    std::optional<std::vector<char32_t>> points = text::codePoints(text);
    // Invalid UTF-8 is repaired and decoded again, so callers get code points for such input too
    // and need no failure path.
    if (!points) {
        points = text::codePoints(text::validUtf8(text));
    }
    return CodePoints(points->begin(), points->end());
}

std::string encoded(std::u32string_view points) {
    std::string text;
    for (char32_t point : points) text::appendCodePoint(text, point);
    return text;
}

// U+200B lies just outside the range, so a zero-width space is content: a line holding nothing
// else is not blank.
bool isSpaceSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool isSpaceOrTab(char32_t c) { return c == 0x09 || isSpaceSeparator(c); }

// The first range takes in U+000B and U+000C, so a vertical tab or form feed ends a line as "\n"
// does.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Unicode's White_Space property.
bool isWhiteSpace(char32_t c) { return c == 0x09 || isLineBreak(c) || isSpaceSeparator(c); }

// Line breaks at the ends stay. The result is a view into the caller's points and must not outlive
// them.
std::u32string_view trimmedPoints(std::u32string_view points) {
    while (!points.empty() && isSpaceOrTab(points.front())) points.remove_prefix(1);
    while (!points.empty() && isSpaceOrTab(points.back())) points.remove_suffix(1);
    return points;
}

struct VerbAndArgument {
    std::string verb;
    std::string argument;
};

// Cuts the trimmed text at its first white space: "Folder  My App" gives the verb "folder" and the
// argument "My App". Just the verb is lowercased. Without white space the whole text is the verb
// and the argument is empty, which callers read as a bare command.
VerbAndArgument splitVerb(std::string_view text) {
    CodePoints points = decoded(text);
    std::u32string_view trimmed = trimmedPoints(points);
    auto space = std::find_if(trimmed.begin(), trimmed.end(), isWhiteSpace);
    auto verbLength = static_cast<std::size_t>(space - trimmed.begin());
    return {text::lowercased(encoded(trimmed.substr(0, verbLength))),
            encoded(trimmedPoints(trimmed.substr(verbLength)))};
}

bool isBlank(std::string_view line) { return ConsoleCommand::trimmed(line).empty(); }

// Joins the text after the colon and the following lines into one prompt, without the blank lines
// around it. For an inline " " and the lines "", "fix it", "", "then test", the prompt is "fix
// it\n\nthen test": blank lines inside it survive.
std::optional<std::string> firstPrompt(const std::optional<std::string>& inlinePrompt,
                                       const std::vector<std::string>& following) {
    std::vector<std::string> lines;
    if (inlinePrompt) lines.push_back(*inlinePrompt);
    lines.insert(lines.end(), following.begin(), following.end());
    auto first = std::find_if_not(lines.begin(), lines.end(), isBlank);
    // base() of the reverse iterator points one past the last line that is not blank, so [first,
    // last) holds the prompt. When all lines are blank, first is the end and last the beginning,
    // which the next test catches.
    auto last = std::find_if_not(lines.rbegin(), lines.rend(), isBlank).base();
    if (first >= last) {
        return std::nullopt;
    }
    std::vector<std::string> kept(first, last);
    // Just the first kept line is trimmed; later ones keep their indentation, which may matter in
    // pasted code.
    kept.front() = ConsoleCommand::trimmed(kept.front());
    return text::joined(kept, "\n");
}

ConsoleCommand::Target targetOf(const std::string& words) {
    if (std::optional<int> number = ConsoleCommand::number(words)) {
        return {ConsoleCommand::Target::Number{*number}};
    }
    return {ConsoleCommand::Target::Words{words}};
}

// Reads what follows "new". The first colon ends the name, so "3: fix a: b" is target number 3
// with the prompt "fix a: b". The argument is already trimmed by parse.
ConsoleCommand parseNew(std::string_view argument, const std::vector<std::string>& following) {
    std::string_view named = argument;
    std::optional<std::string> inlinePrompt;
    if (std::size_t colon = argument.find(':'); colon != std::string_view::npos) {
        named = argument.substr(0, colon);
        inlinePrompt = std::string(argument.substr(colon + 1));
    }
    std::optional<std::string> prompt = firstPrompt(inlinePrompt, following);
    VerbAndArgument split = splitVerb(named);
    // Tested before numbers and words. A bare "new folder" becomes a NewFolder with an empty name,
    // which ConsoleFolderName::refusal turns down with a hint.
    if (split.verb == "folder") {
        return {ConsoleCommand::NewFolder{split.argument, prompt}};
    }
    std::string words = ConsoleCommand::collapsed(named);
    if (words.empty()) {
        return {ConsoleCommand::NewList{}};
    }
    return {ConsoleCommand::New{targetOf(words), prompt}};
}

// Takes "new" in any ASCII case, alone or followed by a colon or white space, so "newer builds"
// stays a search. The length check comes first because the first three points are read by index.
bool beginsTheNewForm(const CodePoints& firstLine) {
    if (firstLine.size() < 3) {
        return false;
    }
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (lower(firstLine[0]) != 'n' || lower(firstLine[1]) != 'e' || lower(firstLine[2]) != 'w') {
        return false;
    }
    return firstLine.size() == 3 || firstLine[3] == ':' || isWhiteSpace(firstLine[3]);
}

// Expects a message already collapsed to single spaces. Words that take no argument match just
// when bare: "help" is Help, but "help page" falls through to a search for that text.
ConsoleCommand byVerb(const std::string& message) {
    VerbAndArgument split = splitVerb(message);
    const std::string& verb = split.verb;
    bool bare = split.argument.empty();
    if (verb == "list" || verb == "ls") {
        return bare ? ConsoleCommand{ConsoleCommand::List{}} : ConsoleCommand{ConsoleCommand::ListIn{split.argument}};
    }
    if (bare && verb == "?") return {ConsoleCommand::List{}};
    if (bare && verb == "more") return {ConsoleCommand::More{}};
    if (bare && verb == "help") return {ConsoleCommand::Help{}};
    if (bare && verb == "cancel") return {ConsoleCommand::Cancel{}};
    if (verb == "resume") {
        // A "resume" without a target gets the help, since there is nothing to resume.
        return bare ? ConsoleCommand{ConsoleCommand::Help{}} : ConsoleCommand{ConsoleCommand::Resume{targetOf(split.argument)}};
    }
    // Tried after the verbs; "12" or "12." picks item 12, while "12 monkeys" is a search.
    if (std::optional<int> picked = ConsoleCommand::number(message)) {
        return {ConsoleCommand::Pick{*picked}};
    }
    return {ConsoleCommand::Search{message}};
}

}  // namespace

std::string ConsoleCommand::trimmed(std::string_view text) { return encoded(trimmedPoints(decoded(text))); }

std::string ConsoleCommand::collapsed(std::string_view text) {
    CodePoints points = decoded(text);
    std::vector<std::string> words;
    auto cursor = points.begin();
    while (cursor != points.end()) {
        auto start = std::find_if_not(cursor, points.end(), isWhiteSpace);
        auto end = std::find_if(start, points.end(), isWhiteSpace);
        // With white space at the end, start and end both reach points.end(); the test keeps an
        // empty word out and keeps &*start from reading past the end.
        if (start != end) words.push_back(encoded(std::u32string_view(&*start, static_cast<std::size_t>(end - start))));
        cursor = end;
    }
    return text::joined(words, " ");
}

std::vector<std::string> ConsoleCommand::lines(std::string_view text) {
    CodePoints points = decoded(text);
    std::vector<std::string> lines;
    CodePoints line;
    for (std::size_t index = 0; index < points.size(); ++index) {
        char32_t c = points[index];
        if (!isLineBreak(c)) {
            line.push_back(c);
            continue;
        }
        // Skips the "\n" of a "\r\n" pair, which would otherwise add an empty line after each line
        // of such text.
        if (c == '\r' && index + 1 < points.size() && points[index + 1] == '\n') ++index;
        lines.push_back(encoded(line));
        line.clear();
    }
    // The rest after the last break is a line even when empty: "a\n" gives "a" and "", and empty
    // text gives one empty line.
    lines.push_back(encoded(line));
    return lines;
}

std::optional<int> ConsoleCommand::number(std::string_view text) {
    std::string digits = trimmed(text);
    if (!digits.empty() && digits.back() == '.') digits.pop_back();
    // Six digits at most keep the value within 999999, so std::stoi cannot overflow. A lone "." is
    // empty by now and is refused too.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

ConsoleCommand ConsoleCommand::parse(std::string_view message) {
    std::vector<std::string> all = lines(message);
    auto first = std::find_if_not(all.begin(), all.end(), isBlank);
    if (first == all.end()) {
        return {List{}};
    }
    std::string firstLine = trimmed(*first);
    std::vector<std::string> following(first + 1, all.end());
    CodePoints firstPoints = decoded(firstLine);
    // Decided before byVerb, whose input has its line breaks flattened and could no longer tell
    // the prompt's lines apart.
    if (beginsTheNewForm(firstPoints)) {
        // Dropping three points leaves the rest, colon included: "New: x" passes ": x" on.
        return parseNew(trimmed(encoded(std::u32string_view(firstPoints).substr(3))), following);
    }
    std::vector<std::string> joinedLines = {firstLine};
    joinedLines.insert(joinedLines.end(), following.begin(), following.end());
    return byVerb(collapsed(text::joined(joinedLines, " ")));
}

std::string toString(const ConsoleCommand& command) {
    auto target = [](const ConsoleCommand::Target& target) {
        if (auto* number = std::get_if<ConsoleCommand::Target::Number>(&target.value)) {
            return fmt::format("number {}", number->value);
        }
        return fmt::format("words «{}»", std::get<ConsoleCommand::Target::Words>(target.value).text);
    };
    auto prompt = [](const std::optional<std::string>& prompt) {
        return prompt ? fmt::format(", prompt «{}»", *prompt) : std::string(", no prompt");
    };
    // The last else stands for Cancel. A new alternative of the variant needs its own branch above
    // it, or it would be printed as "cancel".
    return std::visit(
        [&](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ConsoleCommand::ListIn>) return "listIn «" + value.words + "»";
            else if constexpr (std::is_same_v<T, ConsoleCommand::Pick>) return fmt::format("pick {}", value.number);
            else if constexpr (std::is_same_v<T, ConsoleCommand::Resume>) return "resume " + target(value.target);
            else if constexpr (std::is_same_v<T, ConsoleCommand::New>) return "new " + target(value.target) + prompt(value.prompt);
            else if constexpr (std::is_same_v<T, ConsoleCommand::NewFolder>) return "newFolder «" + value.name + "»" + prompt(value.prompt);
            else if constexpr (std::is_same_v<T, ConsoleCommand::Search>) return "search «" + value.text + "»";
            else if constexpr (std::is_same_v<T, ConsoleCommand::List>) return "list";
            else if constexpr (std::is_same_v<T, ConsoleCommand::More>) return "more";
            else if constexpr (std::is_same_v<T, ConsoleCommand::NewList>) return "newList";
            else if constexpr (std::is_same_v<T, ConsoleCommand::Help>) return "help";
            else return "cancel";
        },
        command.value);
}

}  // namespace kestrow
