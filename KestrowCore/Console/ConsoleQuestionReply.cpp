/*
 * Reads a phone message as the answer to a numbered startup question. read() flattens the message
 * to one line and takes "cancel" first for both forms, then checkboxes() or singleChoice() judges
 * the rest. Text that is neither a keyword nor a number comes back as Other, holding the parsed
 * command.
 */
#include "KestrowCore/Console/ConsoleQuestionReply.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <sstream>

namespace kestrow {

namespace {

std::string normalised(std::string_view message) {
    return ConsoleCommand::collapsed(text::joined(ConsoleCommand::lines(message), " "));
}

bool allWithin(const std::set<int>& numbers, int highest) {
    return std::all_of(numbers.begin(), numbers.end(), [&](int number) { return number >= 1 && number <= highest; });
}

ConsoleQuestionReply checkboxes(std::string_view message, const std::string& reply, int boxes) {
    std::string word = text::lowercased(reply);
    if (word == "all") {
        if (boxes <= 0) return {ConsoleQuestionReply::OutOfRange{}};
        std::set<int> every;
        for (int box = 1; box <= boxes; ++box) every.insert(box);
        return {ConsoleQuestionReply::Tick{every}};
    }
    if (word == "none") {
        return {ConsoleQuestionReply::RejectAll{}};
    }
    std::optional<std::set<int>> numbers = ConsoleQuestionReply::numberList(reply);
    if (!numbers) {
        // Parsed from the message as it was typed, because `reply` has already had its lines
        // merged by normalised().
        return {ConsoleQuestionReply::Other{ConsoleCommand::parse(message)}};
    }
    // One number outside the boxes refuses the whole reply: with 3 boxes, "1 4" gives OutOfRange,
    // not a Tick of box 1.
    if (!allWithin(*numbers, boxes)) {
        return {ConsoleQuestionReply::OutOfRange{}};
    }
    return {ConsoleQuestionReply::Tick{*numbers}};
}

ConsoleQuestionReply singleChoice(std::string_view message, const std::string& reply, int options) {
    std::optional<int> number = ConsoleCommand::number(reply);
    if (!number) {
        return {ConsoleQuestionReply::Other{ConsoleCommand::parse(message)}};
    }
    if (*number < 1 || *number > options) {
        return {ConsoleQuestionReply::OutOfRange{}};
    }
    return {ConsoleQuestionReply::Choose{*number}};
}

}  // namespace

ConsoleQuestionReply ConsoleQuestionReply::read(std::string_view message, ConsoleQuestionKind kind) {
    std::string reply = normalised(message);
    if (text::lowercased(reply) == "cancel") {
        return {Cancel{}};
    }
    return kind.form == ConsoleQuestionKind::Form::checkboxes ? checkboxes(message, reply, kind.count)
                                                               : singleChoice(message, reply, kind.count);
}

// The set sorts the numbers and drops repeats, so "3, 1 and 3" gives {1, 3}.
std::optional<std::set<int>> ConsoleQuestionReply::numberList(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream pieces(ConsoleCommand::collapsed(spaced));
    std::set<int> numbers;
    bool any = false;
    for (std::string piece; pieces >> piece;) {
        if (text::lowercased(piece) == "and") continue;
        std::optional<int> number = ConsoleCommand::number(piece);
        if (!number) return std::nullopt;
        numbers.insert(*number);
        any = true;
    }
    // "and" alone names no number. An empty set returned here would pass allWithin() and become a
    // Tick without boxes.
    if (!any) return std::nullopt;
    return numbers;
}

}  // namespace kestrow
