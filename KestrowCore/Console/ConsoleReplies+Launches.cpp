/*
 * Words the replies about launching a session, from its start through a question asked first to
 * its failure or cancellation. The functions keep no state and return finished text. Words that
 * come from a terminal screen or a question go through literal(), and failure reasons through
 * sentence(), before they are placed in a reply. question() and kind() read the same options, so
 * the numbers printed are the numbers a reply may use.
 */
#include "KestrowCore/Console/ConsoleReplies.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow::ConsoleReplies {

namespace {

// Splits at each '\n' and keeps empty pieces: "a\n\nb" gives three lines, and empty text gives one
// empty line, so the result has at least one element. A '\r' stays in its line.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// An empty line counts as blank. A '\r' does not, which is why waitingAtTheComputer() erases those
// before it tests its lines.
bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

std::string withoutTrailingSpace(std::string line) {
    const std::size_t end = line.find_last_not_of(" \t\r\n\f\v");
    // A line of whitespace alone finds no last character, so it is erased from position 0 and
    // becomes empty.
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // The address test covers empty lines at the start: for {"", "a"} the text is still empty
        // when "a" comes, yet the newline is due and the result is "\na".
        if (!text.empty() || &line != &lines.front()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace

// For the project "Acme" and the folder "api" this gives "in Acme, in api". The leading "in" lets
// the phrase follow directly after a verb, as started() and starting() need for their own `place`.
std::string place(std::string_view folder, const std::optional<std::string>& project) {
    if (project) return fmt::format("in {}, in {}", *project, folder);
    return fmt::format("in {}", folder);
}

std::string started(std::string_view place, std::optional<PromptFate> prompt) {
    // The ending brings the closing punctuation, as the format string below has none; without a
    // prompt it is just the full stop.
    std::string_view ending = ".";
    if (prompt) {
        switch (*prompt) {
            case PromptFate::sent: ending = ", working on your prompt."; break;
            case PromptFate::waiting: ending = ", and your prompt goes in as soon as it's ready."; break;
            case PromptFate::failed: ending = ", but your prompt couldn't be typed into it. Write it there."; break;
        }
    }
    return fmt::format("Started {}. It's in your Code list now{}", place, ending);
}

std::string starting(std::string_view place, bool hasPrompt, bool screenUnseen) {
    std::string text = fmt::format("Starting {}. It should be in your Code list in a moment{}", place,
                                   hasPrompt ? ", and your prompt goes in once it's up." : ".");
    if (screenUnseen) {
        text += " Its screen can't be read from here, so if Claude Code asks something first, it waits at the Mac.";
    }
    return text;
}

std::string couldNotStop(std::string_view folder) {
    return fmt::format("The launch in {} couldn't be stopped from here, so it's still waiting at the Mac.", folder);
}

std::string notUpInTime(std::string_view folder) {
    return fmt::format("The session starting in {} wasn't up after ten minutes, so it was stopped.", folder);
}

std::string endedAtStart(std::string_view folder) {
    return fmt::format("The session in {} ended as soon as it started. Its tab at the Mac says why.", folder);
}

std::string startFailed(std::string_view folder, std::string_view reason) {
    return fmt::format("Couldn't start a session in {}. {}", folder, sentence(reason));
}

std::string projectHasNoFolders(std::string_view project) {
    return fmt::format("{0} has no folders yet. Start with \"new\" and a folder's name, and add it to {0} at the Mac.",
                       project);
}

std::string folderDidNotAnswer(std::string_view folder) {
    return fmt::format("{} didn't answer, so nothing was started.", folder);
}

std::string folderMissing(std::string_view folder) {
    return fmt::format("{} isn't there any more, so nothing was started.", folder);
}

std::string machineNotConnected(std::string_view machine) {
    return fmt::format("{} isn't connected, so nothing was started there.", machine);
}

std::string notAPlace(int number) {
    return fmt::format(
        "Number {} of the last list is a session, not a place to start. \"new\" lists where a session can start.",
        number);
}

std::string folderExists(std::string_view name, std::string_view parent) {
    return fmt::format("{0} already exists in {1}. Use \"new {0}\".", name, parent);
}

std::string madeFolder(std::string_view name, std::string_view parent) {
    return fmt::format("Made {} in {}.", name, parent);
}

std::string folderNotMade(std::string_view name, std::string_view parent, std::string_view reason) {
    return fmt::format("Couldn't make {} in {}. {}", name, parent, sentence(reason));
}

// The count equals the number of rows question() prints, so the highest number
// ConsoleQuestionReply::read() accepts with this kind is the last one shown. std::get throws
// std::bad_variant_access if the options hold neither boxes nor choices.
ConsoleQuestionKind kind(const Question& question) {
    if (const auto* boxes = std::get_if<Question::Options::Boxes>(&question.options.value)) {
        return ConsoleQuestionKind::checkboxes(static_cast<int>(boxes->boxes.size()));
    }
    return ConsoleQuestionKind::singleChoice(
        static_cast<int>(std::get<Question::Options::Choices>(question.options.value).labels.size()));
}

std::string question(const Question& question) {
    std::vector<std::string> lines{fmt::format("Claude Code asks before starting in {}:", question.folder)};
    std::vector<std::string> words;
    // Each line goes through literal() by itself, because its check for a heading or list mark
    // looks only at the start of the text it is given.
    for (const std::string& line : linesOf(question.words)) words.push_back(literal(line));
    lines.push_back("\"" + joinedLines(words) + "\"");
    if (const auto* boxes = std::get_if<Question::Options::Boxes>(&question.options.value)) {
        int number = 1;
        for (const Question::Box& box : boxes->boxes) {
            lines.push_back(fmt::format("{}. [{}] {}", number++, box.ticked ? "\u2714" : " ", literal(box.label)));
        }
    } else {
        int number = 1;
        for (const std::string& label : std::get<Question::Options::Choices>(question.options.value).labels) {
            lines.push_back(fmt::format("{}. {}", number++, literal(label)));
        }
    }
    lines.push_back(answerHelp(kind(question)));
    return joinedLines(lines);
}

std::string answerHelp(ConsoleQuestionKind kind) {
    if (kind.form == ConsoleQuestionKind::Form::checkboxes) {
        return "Reply with the numbers to enable (such as \"1\"), \"all\", \"none\", or \"cancel\".";
    }
    return "Reply with a number, or \"cancel\".";
}

std::string notAChoice(ConsoleQuestionKind kind) {
    if (kind.form == ConsoleQuestionKind::Form::checkboxes) {
        // A range is worded from two boxes up: 3 boxes give "from 1 to 3", while a single box is
        // named by its number.
        if (kind.count < 2) return "Reply with 1 to enable it, \"all\", \"none\", or \"cancel\".";
        return fmt::format("Reply with the numbers to enable, from 1 to {}, \"all\", \"none\", or \"cancel\".",
                           kind.count);
    }
    if (kind.count < 2) return "Reply with 1, or \"cancel\".";
    return fmt::format("Reply with a number from 1 to {}, or \"cancel\".", kind.count);
}

std::string answered(std::string_view label) { return fmt::format("Answered '{}'.", label); }

std::string enabled(const std::vector<std::string>& labels) {
    // ListWords::joined() returns an empty string for no labels, which would leave "Enabled ." as
    // the reply.
    if (labels.empty()) return "Enabled none of them.";
    return "Enabled " + ListWords::joined(labels) + ".";
}

std::string cancelled(std::string_view folder) {
    return fmt::format("Cancelled. Nothing was started in {}.", folder);
}

std::string questionTimedOut(std::string_view folder) {
    return fmt::format("The question in {} waited ten minutes, so that launch was stopped. Nothing was pressed.",
                       folder);
}

std::string questionAbandoned(std::string_view folder) {
    return fmt::format("Stopped the launch in {} that was waiting on a question. Nothing was pressed.", folder);
}

std::string couldNotPress(std::string_view reason) {
    // sentence() ends the reason with a stop, so the fixed sentence after it can begin cleanly.
    return fmt::format("Couldn't press that: {} Nothing more was pressed.", sentence(reason));
}

// Quotes the end of the screen text between a heading and the cancel hint. Blank lines are cut
// from both ends but kept in the middle; a screen with nothing but blank lines leaves just the
// heading and the hint.
std::string waitingAtTheComputer(std::string_view folder, std::string_view screen) {
    std::vector<std::string> lines = linesOf(screen);
    for (std::string& line : lines) std::erase(line, '\r');
    auto first = std::find_if_not(lines.begin(), lines.end(), [](const std::string& line) { return isBlank(line); });
    // If every line is blank, `first` is end() and this empties the vector, so the next loop has
    // to test empty() before it reads back().
    lines.erase(lines.begin(), first);
    while (!lines.empty() && isBlank(lines.back())) lines.pop_back();
    constexpr std::size_t kept = 20;
    // Keeps the last lines, so 25 lines lose their first 5. Cutting the blank ends beforehand
    // matters: of 15 written lines followed by 35 blank ones, all 15 are kept.
    if (lines.size() > kept) lines.erase(lines.begin(), lines.end() - kept);
    std::vector<std::string> reply{fmt::format("It's waiting at the Mac, in {}:", folder)};
    // Trailing spaces go before literal() is called, as a code span would otherwise enclose them.
    for (std::string& line : lines) reply.push_back(literal(withoutTrailingSpace(std::move(line))));
    reply.emplace_back("Reply \"cancel\" to stop it.");
    return joinedLines(reply);
}

}  // namespace kestrow::ConsoleReplies
