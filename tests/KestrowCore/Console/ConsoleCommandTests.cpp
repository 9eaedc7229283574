/*
 * Checks how typed messages become console commands, and how the same kind of message becomes an
 * answer while a question is open. Each test runs a table of messages through one reader, C::parse
 * or R::read, and compares the result with a value built by hand. The two readers meet in
 * R::Other, which carries the ordinary command a message stands for when it does not answer the
 * question. Text that fits no command becomes a search, so near misses are as much a part of the
 * tables as the matches.
 */
#include "KestrowCore/Console/ConsoleCommand.h"
#include "KestrowCore/Console/ConsoleQuestionReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {

// GoogleTest finds this printer by argument-dependent lookup, which searches the namespace of
// ConsoleCommand. Moved into the unnamed namespace below it would no longer be found, and a failed
// comparison would stop showing commands as text.
void PrintTo(const ConsoleCommand& command, std::ostream* out) { *out << toString(command); }

namespace {

using C = ConsoleCommand;

// Builds a New whose target is text; numbered does the same for a target given by number. An
// absent prompt is std::nullopt, which is not the same as an empty prompt.
C words(const std::string& text, std::optional<std::string> prompt) {
    return {C::New{{C::Target::Words{text}}, std::move(prompt)}};
}
C numbered(int number, std::optional<std::string> prompt) { return {C::New{{C::Target::Number{number}}, std::move(prompt)}}; }
C search(const std::string& text) { return {C::Search{text}}; }

TEST(ConsoleCommand, MessagesReadAsTheirCommands) {
    struct Case {
        std::string message;
        C command;
    };
    // Search text has each run of white space folded to one space, while a prompt keeps its inner
    // lines: "fix\r\n\r\n  then  \r\n" gives "fix\n\n  then  ", with plain line ends and only the
    // last one dropped. One final dot after a number is accepted, so " 3. " picks 3 but "4.." is a
    // search. 999999 is still a pick and 1000000 is not. A prompt after "new:" without a target is
    // dropped and the list is shown.
    std::vector<Case> cases = {
        {"", {C::List{}}},
        {"\n\n", {C::List{}}},
        {"ls", {C::List{}}},
        {"LIST", {C::List{}}},
        {"?", {C::List{}}},
        {"list   invoice   tool", {C::ListIn{"invoice tool"}}},
        {"list\ninvoice tool", {C::ListIn{"invoice tool"}}},
        {"ls invoice", {C::ListIn{"invoice"}}},
        {"? invoice", search("? invoice")},
        {"more", {C::More{}}},
        {"Help", {C::Help{}}},
        {"cancel", {C::Cancel{}}},
        {"more please", search("more please")},
        {"resume", {C::Help{}}},
        {"resume 12", {C::Resume{{C::Target::Number{12}}}}},
        {"Resume 12.", {C::Resume{{C::Target::Number{12}}}}},
        {"resume Invoice Tool", {C::Resume{{C::Target::Words{"Invoice Tool"}}}}},
        {"\n\n  resume 3", {C::Resume{{C::Target::Number{3}}}}},
        {"3", {C::Pick{3}}},
        {" 3. ", {C::Pick{3}}},
        {"0", {C::Pick{0}}},
        {"007", {C::Pick{7}}},
        {"999999", {C::Pick{999999}}},
        {"1000000", search("1000000")},
        {"1234567", search("1234567")},
        {"#3", search("#3")},
        {"-3", search("-3")},
        {"４", search("４")},
        {"4..", search("4..")},
        {"find\nthe   parser", search("find the parser")},
        {"find\r\nthe\u2028parser\u0085now\rthen", search("find the parser now then")},
        {"new", {C::NewList{}}},
        {"NEW", {C::NewList{}}},
        {"new: fix the tests", {C::NewList{}}},
        {"new 2", numbered(2, std::nullopt)},
        {"new 2: fix the tests", numbered(2, "fix the tests")},
        {"new 2: fix\nthe tests", numbered(2, "fix\nthe tests")},
        {"new invoice tool\n\nfix the tests\n  then run them\n", words("invoice tool", "fix the tests\n  then run them")},
        {"new invoice tool\r\n\r\nfix\r\n\r\n  then  \r\n", words("invoice tool", "fix\n\n  then  ")},
        {"new my:app", words("my", "app")},
        {"new folder invoice-tool", {C::NewFolder{"invoice-tool", std::nullopt}}},
        {"New Folder  My  App: set it up", {C::NewFolder{"My  App", "set it up"}}},
        {"new folder", {C::NewFolder{"", std::nullopt}}},
        {"new folder\nbuild it", {C::NewFolder{"", "build it"}}},
        {"newer builds", search("newer builds")},
        {"newfolder x", search("newfolder x")},
        {"news", search("news")},
    };
    // The guillemets mark where the message starts and ends, so an empty or blank one can still be
    // recognised in a failure.
    for (const Case& testCase : cases) {
        EXPECT_EQ(C::parse(testCase.message), testCase.command) << "«" << testCase.message << "»";
    }
}

TEST(ConsoleCommand, TextThatIsNoUtf8StillReadsAsACommand) {
    // Each byte that cannot be decoded becomes one U+FFFD, which is EF BF BD in UTF-8, so the two
    // bytes ff fe give two of them.
    EXPECT_EQ(C::parse("list \xff\xfe"), (C{C::ListIn{"\xEF\xBF\xBD\xEF\xBF\xBD"}}));
}

TEST(ConsoleQuestionReply, MessagesReadAsAnswersToTheQuestionShown) {
    using R = ConsoleQuestionReply;
    // Options are numbered from 1: boxes takes 1 to 3 and choice takes 1 to 2, so 0 is out of
    // range for both.
    auto boxes = ConsoleQuestionKind::checkboxes(3);
    auto choice = ConsoleQuestionKind::singleChoice(2);
    struct Case {
        ConsoleQuestionKind kind;
        std::string message;
        R reply;
    };
    // Ticks come out in ascending order without repeats: "1 1 3." gives {1, 3}. One number outside
    // the range refuses the whole answer, as "1 and 4" does with three boxes.
    std::vector<Case> cases = {
        {boxes, "1, 3 and 2", {R::Tick{{1, 2, 3}}}},
        {boxes, "3,1", {R::Tick{{1, 3}}}},
        {boxes, "1 1 3.", {R::Tick{{1, 3}}}},
        {boxes, "ALL", {R::Tick{{1, 2, 3}}}},
        {boxes, "None", {R::RejectAll{}}},
        {boxes, "1 and 4", {R::OutOfRange{}}},
        {boxes, "0", {R::OutOfRange{}}},
        {boxes, "1-3", {R::Other{search("1-3")}}},
        {boxes, "1;2", {R::Other{search("1;2")}}},
        {boxes, "and", {R::Other{search("and")}}},
        {boxes, " Cancel ", {R::Cancel{}}},
        {choice, " Cancel\n", {R::Cancel{}}},
        {boxes, "cancel it", {R::Other{search("cancel it")}}},
        {choice, "list", {R::Other{{C::List{}}}}},
        {boxes, "", {R::Other{{C::List{}}}}},
        {choice, "2", {R::Choose{2}}},
        {choice, "2.", {R::Choose{2}}},
        {choice, "3", {R::OutOfRange{}}},
        {choice, "0", {R::OutOfRange{}}},
        {choice, "1, 2", {R::Other{search("1, 2")}}},
        {choice, "all", {R::Other{search("all")}}},
        // A question read with no options offers nothing to pick, so nothing indexes into them.
        {ConsoleQuestionKind::singleChoice(0), "1", {R::OutOfRange{}}},
        {ConsoleQuestionKind::checkboxes(0), "1", {R::OutOfRange{}}},
        {ConsoleQuestionKind::checkboxes(0), "all", {R::OutOfRange{}}},
    };
    for (const Case& testCase : cases) {
        EXPECT_TRUE(R::read(testCase.message, testCase.kind) == testCase.reply) << "«" << testCase.message << "»";
    }
}

}  // namespace
}  // namespace kestrow
