#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrow {

// One message typed to the console on the phone, read as the command it is. Reading never fails:
// text that fits no rule is a search.
//
//   (empty), "list", "ls", "?"     the default listing
//   "list WORDS", "ls WORDS"       the sessions of a place
//   N                              the item N of the last listing
//   "resume N", "resume WORDS"     resume a session
//   "more", "help", "cancel"
//   "new"                          the places where a session can start
//   "new N[: PROMPT]", "new WORDS[: PROMPT]", "new folder NAME[: PROMPT]", with more prompt lines
//   after the first
//   anything else                  a search
struct ConsoleCommand {
    struct Target {
        struct Number {
            int value;
            bool operator==(const Number&) const = default;
        };
        struct Words {
            std::string text;
            bool operator==(const Words&) const = default;
        };
        std::variant<Number, Words> value;
        bool operator==(const Target&) const = default;
    };

    struct ListIn {
        std::string words;
        bool operator==(const ListIn&) const = default;
    };
    struct Pick {
        int number;
        bool operator==(const Pick&) const = default;
    };
    struct Resume {
        Target target;
        bool operator==(const Resume&) const = default;
    };
    struct New {
        Target target;
        std::optional<std::string> prompt;
        bool operator==(const New&) const = default;
    };
    struct NewFolder {
        std::string name;
        std::optional<std::string> prompt;
        bool operator==(const NewFolder&) const = default;
    };
    struct Search {
        std::string text;
        bool operator==(const Search&) const = default;
    };
    struct List {
        bool operator==(const List&) const = default;
    };
    struct More {
        bool operator==(const More&) const = default;
    };
    struct NewList {
        bool operator==(const NewList&) const = default;
    };
    struct Help {
        bool operator==(const Help&) const = default;
    };
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };

    std::variant<ListIn, Pick, Resume, New, NewFolder, Search, List, More, NewList, Help, Cancel> value;

    bool operator==(const ConsoleCommand&) const = default;

    static ConsoleCommand parse(std::string_view message);
    // A typed number: one to six ASCII digits after trimming, one final "." allowed ("3." is 3).
    static std::optional<int> number(std::string_view text);
    // The words of the text, split at any white space, joined with one space.
    static std::string collapsed(std::string_view text);
    // The text without spaces and tabs (Unicode's Zs and U+0009) at either end.
    static std::string trimmed(std::string_view text);
    // "\r\n" as "\n", then cut at every line break (U+000A to U+000D, U+0085, U+2028, U+2029).
    static std::vector<std::string> lines(std::string_view text);
};

std::string toString(const ConsoleCommand& command);

}  // namespace kestrow
