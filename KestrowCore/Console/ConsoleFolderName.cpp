/*
 * Checks a proposed folder name against a fixed order of rules and words the reply for the first
 * one it breaks. The order matters, as later checks rely on what earlier ones ruled out.
 * ConsoleFolderName touches no file system, so a name that passes may still exist already.
 */
#include "KestrowCore/Console/ConsoleFolderName.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Console/ConsoleCommand.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow {

namespace {

// Unicode's Cc, Zl and Zp; bytes that are no UTF-8 count as control characters too, as no
// folder should be named with them.
bool holdsControlCharacter(std::string_view name) {
    std::optional<std::vector<char32_t>> points = text::codePoints(name);
    if (!points) {
        return true;
    }
    return std::any_of(points->begin(), points->end(), [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    });
}

}  // namespace

std::optional<ConsoleFolderName::Refusal> ConsoleFolderName::refusal(std::string_view name) {
    using Kind = Refusal::Kind;
    // Goes first so that name.front() below has a character to read. A name of just tabs is
    // reported as empty, not as holding a control character.
    if (ConsoleCommand::trimmed(name).empty()) return Refusal{Kind::empty};
    if (holdsControlCharacter(name)) return Refusal{Kind::controlCharacter};
    if (name.find('/') != std::string_view::npos) return Refusal{Kind::slash};
    // Also turns down "." and "..", which name existing folders.
    if (name.front() == '.') return Refusal{Kind::leadingDot};
    // The name is valid UTF-8 by now. Exactly 64 characters pass; 65 are refused, with the count
    // kept for the reply.
    if (std::size_t count = text::graphemeCount(name); count > characterLimit) return Refusal{Kind::tooLong, count};
    return std::nullopt;
}

std::string ConsoleFolderName::Refusal::reply() const {
    switch (kind) {
        case Kind::tooLong:
            return fmt::format("That name is {} characters long. A new folder's name can be up to {}.", characters,
                               characterLimit);
        case Kind::empty:
            return "Give the new folder a name, such as \"new folder invoice-tool\".";
        case Kind::slash:
            return "A folder's name can't have a \"/\" in it. Give it one name, such as \"new folder invoice-tool\".";
        case Kind::leadingDot:
            return "A folder's name can't start with \".\", which would hide it.";
        case Kind::controlCharacter:
            return "A folder's name can't have a line break or another control character in it.";
    }
    // Reached just for a value outside the enumerators.
    return {};
}

}  // namespace kestrow
