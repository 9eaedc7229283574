#pragma once

#include <string>
#include <variant>
#include <vector>

// The texts the phone console relays to the phone.
namespace kestrow::ConsoleReplies {

// An agent's startup question, relayed to the phone so that its user can answer it there.
struct Question {
    struct Box {
        std::string label{};
        bool ticked = false;
        bool operator==(const Box&) const = default;
    };
    // The labels of a single-choice question, or the boxes of a checkbox question, in order.
    struct Options {
        struct Choices {
            std::vector<std::string> labels;
            bool operator==(const Choices&) const = default;
        };
        struct Boxes {
            std::vector<Box> boxes;
            bool operator==(const Boxes&) const = default;
        };
        std::variant<Choices, Boxes> value{};

        static Options choices(std::vector<std::string> labels) { return {Choices{std::move(labels)}}; }
        static Options boxes(std::vector<Box> boxes) { return {Boxes{std::move(boxes)}}; }

        bool operator==(const Options&) const = default;
    };

    std::string folder{};
    std::string words{};
    Options options{};

    bool operator==(const Question&) const = default;
};

}  // namespace kestrow::ConsoleReplies
