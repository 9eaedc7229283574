#include "KestrowTerminal/TerminalSequenceScanner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace kestrow {
namespace {

// Records what the scanner hands on; consecutive pass-through pieces are merged, since how the
// library's part is cut does not matter, only its bytes and where our events fall between them.
struct Recorder : TerminalSequenceHandler {
    std::vector<std::string> events;
    // Every byte passed through, kept where the scanner called it text and a dot elsewhere.
    std::string textMask;
    const TerminalSequenceScanner* scanner = nullptr;

    void passThrough(std::string_view bytes) override {
        if (scanner != nullptr) {
            std::string mask(bytes.size(), '.');
            for (const auto& span : scanner->passedTextSpans()) {
                ASSERT_LE(span.begin, span.end);
                ASSERT_LE(span.end, bytes.size());
                mask.replace(span.begin, span.end - span.begin, bytes.substr(span.begin, span.end - span.begin));
            }
            textMask += mask;
        }
        if (!events.empty() && events.back().rfind("pass:", 0) == 0) {
            events.back() += bytes;
        } else {
            events.push_back("pass:" + std::string(bytes));
        }
    }
    void operatingSystemCommand(std::string_view payload) override { events.push_back("osc:" + std::string(payload)); }
    void interceptedControlSequence(const TerminalControlSequence& sequence) override {
        events.push_back("kitty:" + (sequence.leader != 0 ? std::string(1, sequence.leader) : std::string()) + std::string(sequence.parameters) +
                         (sequence.final == 'u' ? "" : std::string(1, sequence.final)));
    }
    void passedSequence(const TerminalControlSequence* sequence, char escape) override {
        if (sequence != nullptr) {
            events.push_back("after:" + std::string(sequence->parameters) + sequence->final);
        } else {
            events.push_back(std::string("after-escape:") + escape);
        }
    }
    void passedEscape(std::string_view intermediates, char final) override {
        events.push_back("escape:" + std::string(intermediates) + final);
    }
    void alignmentTest() override { events.push_back("alignment"); }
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
    "pass:j\x1b(B",
    "escape:(B",
    "pass:k\x1b[31mz\x1b[3J",
    "after:3J",
};

// Text is what lies outside every sequence and string, the DCS's contents too.
const std::string expectedTextMask = "ab......" "cd" "e" "fg" "h.......i.." "j...k.....z....";

TEST(TerminalSequenceScanner, HandsOnTheSameEventsHoweverTheStreamIsCut) {
    {
        TerminalSequenceScanner scanner;
        Recorder whole;
        whole.scanner = &scanner;
        scanner.scan(stream, whole);
        EXPECT_EQ(whole.events, expected);
        EXPECT_EQ(whole.textMask, expectedTextMask);
    }
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        TerminalSequenceScanner scanner;
        Recorder split;
        split.scanner = &scanner;
        scanner.scan(std::string_view(stream).substr(0, cut), split);
        scanner.scan(std::string_view(stream).substr(cut), split);
        EXPECT_EQ(split.events, expected) << "cut at " << cut;
        EXPECT_EQ(split.textMask, expectedTextMask) << "cut at " << cut;
    }
    TerminalSequenceScanner scanner;
    Recorder byteByByte;
    byteByByte.scanner = &scanner;
    for (const char byte : stream) {
        scanner.scan(std::string_view(&byte, 1), byteByByte);
    }
    EXPECT_EQ(byteByByte.events, expected);
    EXPECT_EQ(byteByByte.textMask, expectedTextMask);
}

TEST(TerminalSequenceScanner, DropsRunawayStringsAndSequencesWithoutLosingTheTextAfterThem) {
    TerminalSequenceScanner scanner;
    Recorder recorder;
    std::string runaway = "\x1b]52;c;" + std::string(TerminalSequenceScanner::maximumOscLength + 10, 'A') + "\x07";
    scanner.scan(runaway, recorder);
    scanner.scan("after", recorder);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"pass:after"});

    // A control sequence too long to be real never reaches the library; controls inside it
    // still run.
    Recorder longSequence;
    const std::string parameters(TerminalSequenceScanner::maximumControlSequenceLength + 10, '1');
    scanner.scan("\x1b[" + parameters, longSequence);
    scanner.scan("\n;;mX", longSequence);
    EXPECT_EQ(longSequence.events, std::vector<std::string>{"pass:\nX"});
}

// The library keeps 16 parameters in a fixed array and writes past it for more: it only ever
// sees whole sequences with at most 16, however they are hidden.
TEST(TerminalSequenceScanner, HandsTheLibraryAtMostSixteenParameters) {
    const std::string sixteen = ";;;;;;;;;;;;;;;";  // 15 separators
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"\x1b[" + sixteen + ";;;;m", {"pass:\x1b[" + sixteen + "m", "after:" + sixteen + "m"}},
        {"\x1b[1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18H", {"pass:\x1b[1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16H"}},
        // A control inside the sequence runs first, in place; the sequence goes on after it.
        {"\x1b[;;;;;;;;\n;;;;;;;;;2\nx", {"pass:\n\n\x1b[" + sixteen + "x"}},
        // NUL and DEL, which the library skips, hide nothing.
        {"\x1b[;;;;;;;;\x7f;;;;;;;;;" + std::string(1, '\0') + ";;1H", {"pass:\x1b[" + sixteen + "H"}},
        {"\x1b\x7f[;;;;;;;;;;;;;;;;;;;m", {"pass:\x1b[" + sixteen + "m", "after:" + sixteen + "m"}},
        {"\x1b\r[;;;;;;;;;;;;;;;;;;;K", {"pass:\r\x1b[" + sixteen + "K"}},
        {"\x1b\xc3\xa9" "8x", {"pass:\x1b" "8", "after-escape:8", "pass:x"}},
        // Intermediates before "[" start a control sequence all the same.
        {"\x1b,[:::::::::::::::::m", {"pass:\x1b[:::::::::::::::m"}},
        // Escapes with intermediates (a character set, a line size) are followed; the alignment test is ours.
        {"\x1b(0x\x1b#8\x1b#6", {"pass:\x1b(0", "escape:(0", "pass:x", "alignment", "pass:\x1b#6", "escape:#6"}},
        // Numbers stop at 65535, before they overflow the library's arithmetic.
        {"\x1b[99999999999999999999;0000000000070;65536r", {"pass:\x1b[65535;70;65535r", "after:65535;70;65535r"}},
        // Not well formed, but it may still set a mode in the library: followed.
        {"\x1b[??;;;;;;;;;;;;;;;;;;;h", {"pass:\x1b[??" + sixteen + "h", "after:" + sixteen + "h"}},
        // Cancelled sequences are the library's to forget: it never sees them.
        {"a\x1b[;;;;;;;;;;;;;;;;;;;;\x18" "b\x1b[1;2\x1b[mc", {"pass:ab\x1b[m", "after:m", "pass:c"}},
        // REP is ours: the library runs it for ever when nothing was printed.
        {"x\x1b[5b", {"pass:x", "kitty:5b"}},
    };
    for (const auto& [input, events] : cases) {
        for (std::size_t cut = 0; cut < input.size(); ++cut) {
            TerminalSequenceScanner scanner;
            Recorder recorder;
            scanner.scan(std::string_view(input).substr(0, cut), recorder);
            scanner.scan(std::string_view(input).substr(cut), recorder);
            EXPECT_EQ(recorder.events, events) << ::testing::PrintToString(input) << " cut at " << cut;
        }
    }
}

// libvterm 0.1.4 loses a device control string that comes in pieces and reads past its buffer
// when the terminator's backslash begins a write: each string reaches it whole, in one write,
// however the output is cut, with only its printable ASCII; one that is broken off never does.
TEST(TerminalSequenceScanner, HandsTheLibraryEachDeviceControlStringInOneWrite) {
    struct Pieces : TerminalSequenceHandler {
        std::vector<std::string> written;
        void passThrough(std::string_view bytes) override { written.emplace_back(bytes); }
        void operatingSystemCommand(std::string_view) override {}
        void interceptedControlSequence(const TerminalControlSequence&) override {}
        void passedSequence(const TerminalControlSequence*, char) override {}
        void passedEscape(std::string_view, char) override {}
        void alignmentTest() override {}
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("a\x1bP$q\n\x00m\xc3\xa9\x1b\x7f\\b", 14), "\x1bP$qm\x1b\\"},
        {"a\x1bP$qm\x07" "b", "\x1bP$qm\x1b\\"},
        {"a\x1bP$qm\x1b]0;t\x07" "b", ""},
        {"a\x1bP$qm\x18" "b", ""},
    };
    for (const auto& [input, string] : cases) {
        for (std::size_t cut = 0; cut < input.size(); ++cut) {
            TerminalSequenceScanner scanner;
            Pieces pieces;
            scanner.scan(std::string_view(input).substr(0, cut), pieces);
            scanner.scan(std::string_view(input).substr(cut), pieces);
            std::string all;
            for (const auto& piece : pieces.written) {
                all += piece;
            }
            EXPECT_EQ(all, "a" + string + "b") << ::testing::PrintToString(input) << " cut at " << cut;
            if (!string.empty()) {
                EXPECT_EQ(std::count(pieces.written.begin(), pieces.written.end(), string), 1) << ::testing::PrintToString(input) << " cut at " << cut;
            }
        }
    }
}

}  // namespace
}  // namespace kestrow
