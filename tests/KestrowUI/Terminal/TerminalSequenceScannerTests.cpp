#include "KestrowUI/Terminal/TerminalSequenceScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

// Records what the scanner hands on; consecutive pass-through pieces are merged, since how the
// library's part is cut does not matter, only its bytes and where our events fall between them.
struct Recorder : TerminalSequenceHandler {
    std::vector<std::string> events;

    void passThrough(std::string_view bytes) override {
        if (!events.empty() && events.back().rfind("pass:", 0) == 0) {
            events.back() += bytes;
        } else {
            events.push_back("pass:" + std::string(bytes));
        }
    }
    void operatingSystemCommand(std::string_view payload) override { events.push_back("osc:" + std::string(payload)); }
    void interceptedControlSequence(const TerminalControlSequence& sequence) override {
        events.push_back(std::string("kitty:") + sequence.leader + std::string(sequence.parameters));
    }
    void passedSequence(const TerminalControlSequence* sequence, char escape) override {
        if (sequence != nullptr) {
            events.push_back("after:" + std::string(sequence->parameters) + sequence->final);
        } else {
            events.push_back(std::string("after-escape:") + escape);
        }
    }
};

const std::string stream =
    "ab\x1b[1;2mcd\x1b]0;title\x07"
    "e\x1b]52;c;aGVsbG8=\x1b\\f\x1b_Gpicture\x1b\\g\x1b[>5u\x1b[?u"
    "h\x1bPdcs\x1b\\i\x1b" "7j\x1b(Bk\x1b]8;;x\x1b[31mz\x1b[3J";

const std::vector<std::string> expected = {
    "pass:ab\x1b[1;2m",
    "after:1;2m",
    "pass:cd",
    "osc:0;title",
    "pass:e",
    "osc:52;c;aGVsbG8=",
    "pass:fg",
    "kitty:>5",
    "kitty:?",
    "pass:h\x1bPdcs\x1b\\i\x1b" "7",
    "after-escape:7",
    // An OSC broken off by another escape is dropped; the escape that broke it stands. An SGR
    // that cannot turn faint on or off is not followed.
    "pass:j\x1b(Bk\x1b[31mz\x1b[3J",
    "after:3J",
};

TEST(TerminalSequenceScanner, HandsOnTheSameEventsHoweverTheStreamIsCut) {
    {
        TerminalSequenceScanner scanner;
        Recorder whole;
        scanner.scan(stream, whole);
        EXPECT_EQ(whole.events, expected);
    }
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        TerminalSequenceScanner scanner;
        Recorder split;
        scanner.scan(std::string_view(stream).substr(0, cut), split);
        scanner.scan(std::string_view(stream).substr(cut), split);
        EXPECT_EQ(split.events, expected) << "cut at " << cut;
    }
    TerminalSequenceScanner scanner;
    Recorder byteByByte;
    for (const char byte : stream) {
        scanner.scan(std::string_view(&byte, 1), byteByByte);
    }
    EXPECT_EQ(byteByByte.events, expected);
}

TEST(TerminalSequenceScanner, DropsRunawayStringsAndSequencesWithoutLosingTheTextAfterThem) {
    TerminalSequenceScanner scanner;
    Recorder recorder;
    std::string runaway = "\x1b]52;c;" + std::string(TerminalSequenceScanner::maximumOscLength + 10, 'A') + "\x07";
    scanner.scan(runaway, recorder);
    scanner.scan("after", recorder);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"pass:after"});

    // A control sequence too long to follow goes to the library untouched, as it came.
    Recorder longSequence;
    const std::string parameters(TerminalSequenceScanner::maximumControlSequenceLength + 10, '1');
    scanner.scan("\x1b[" + parameters, longSequence);
    scanner.scan("mX", longSequence);
    EXPECT_EQ(longSequence.events, std::vector<std::string>{"pass:\x1b[" + parameters + "mX"});
}

}  // namespace
}  // namespace kestrow
