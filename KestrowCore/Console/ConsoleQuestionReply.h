#pragma once

#include "KestrowCore/Console/ConsoleCommand.h"

#include <optional>
#include <set>
#include <string_view>
#include <variant>

namespace kestrow {

// The kind of startup question shown on the phone: pick one of `count` numbered options, or
// enable any of `count` numbered boxes.
struct ConsoleQuestionKind {
    enum class Form { singleChoice, checkboxes };
    Form form;
    int count;

    static ConsoleQuestionKind singleChoice(int options) { return {Form::singleChoice, options}; }
    static ConsoleQuestionKind checkboxes(int boxes) { return {Form::checkboxes, boxes}; }
    bool operator==(const ConsoleQuestionKind&) const = default;
};

// A message read as the answer to a startup question: a choice, the boxes to enable, "none",
// "cancel", a number the question does not offer, or, when it is no answer, the command it is.
struct ConsoleQuestionReply {
    struct Choose {
        int option;
        bool operator==(const Choose&) const = default;
    };
    struct Tick {
        std::set<int> boxes;
        bool operator==(const Tick&) const = default;
    };
    struct Other {
        ConsoleCommand command;
        bool operator==(const Other&) const = default;
    };
    struct RejectAll {
        bool operator==(const RejectAll&) const = default;
    };
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };
    struct OutOfRange {
        bool operator==(const OutOfRange&) const = default;
    };

    std::variant<Choose, Tick, Other, RejectAll, Cancel, OutOfRange> value;
    bool operator==(const ConsoleQuestionReply&) const = default;

    // A question with no options offers nothing: every number, and "all", is out of its range.
    static ConsoleQuestionReply read(std::string_view message, ConsoleQuestionKind kind);
    // Numbers separated by spaces, commas or "and" ("1, 3 and 2"); none when any piece is no number.
    static std::optional<std::set<int>> numberList(std::string_view text);
};

}  // namespace kestrow
