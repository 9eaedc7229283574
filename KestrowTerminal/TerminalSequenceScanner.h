#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// A control sequence (CSI) as written: ESC [ leader parameters intermediates final.
struct TerminalControlSequence {
    char leader = 0;  // one of "<=>?", or 0
    std::string_view parameters;  // digits, ";" and ":" as they came
    std::string_view intermediates;
    char final = 0;
    // More than 16 parameters, or a number above 65535: the library cannot keep them.
    bool oversized = false;
    // Leaders, parameters, intermediates and final in the usual order.
    bool wellFormed = true;
};

// A stretch of a passed piece that the library reads as text: printable characters and the
// controls that run in text, no part of any sequence or string.
struct TerminalTextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

class TerminalSequenceHandler {
public:
    virtual ~TerminalSequenceHandler() = default;
    // Bytes for the emulator library, in stream order.
    virtual void passThrough(std::string_view bytes) = 0;
    // A complete OSC sequence: what stood between ESC ] and its terminator.
    virtual void operatingSystemCommand(std::string_view payload) = 0;
    // A control sequence that the library does not understand (the keyboard-enhancement
    // ones); it is not passed through.
    virtual void interceptedControlSequence(const TerminalControlSequence& sequence) = 0;
    // The screen alignment test (ESC # 8), which the library runs a character at a time over
    // the whole screen; it is not passed through.
    virtual void alignmentTest() = 0;
    // A control sequence or escape whose effect on state kept outside the library must follow
    // it; called after its bytes were passed through. `sequence` is set for a CSI, `escape` is
    // the final byte of a two-byte escape (c, 7, 8) otherwise. A sequence that is not well
    // formed is passed only when its final is one that may set a mode.
    virtual void passedSequence(const TerminalControlSequence* sequence, char escape) = 0;
    // An escape that may change how the library maps text to characters: one with
    // intermediates (a character-set designation, say), or a shift (ESC N, O, n, o, |, }, ~).
    // Called after its bytes were passed through.
    virtual void passedEscape(std::string_view intermediates, char final) = 0;
    // A sequence or string that never reaches the library began here (one of ours, or one the
    // library would forget or give up): whatever came before it is over, as for the library at
    // any control.
    virtual void tookOut() {}
};

// Splits program output between the emulator library and our own handling. The library parses
// most of the stream, but it breaks OSC sequences that arrive in pieces, prints the contents of
// APC, PM and SOS strings as text and ignores the keyboard-enhancement sequences; the scanner
// takes those out of the stream and hands them over whole, keeping state across chunks. Device
// control strings stay the library's (it answers status requests), but it loses one that comes
// in pieces and reads past its buffer when the terminator's backslash begins a write: each
// reaches it whole, in one write, its printable ASCII only.
//
// An escape the library would forget (cancelled by the next escape, or broken off by a string
// or sequence of ours) never reaches it, and an escape that does reaches it with its final in one
// write, so the library is never left waiting for a final that the bytes after our sequence would
// give it.
//
// The library keeps the parameters of a control sequence in a fixed array of 16 and writes past
// it for more, so it only ever sees whole control sequences with at most 16 parameters (the
// rest dropped, as xterm does); a control character inside one runs in place, as the library
// would run it, and the sequence goes on; a sequence too long to be real is dropped. A sequence
// the library gives up (at a leader after its parameters, or a parameter byte after an
// intermediate) never reaches it, and what follows is text, as the library reads it.
class TerminalSequenceScanner {
public:
    // An OSC longer than this is dropped (a clipboard write of a few megabytes still fits).
    static constexpr std::size_t maximumOscLength = 16 * 1024 * 1024;
    static constexpr std::size_t maximumControlSequenceLength = 512;
    // A device control string longer than this is dropped: the library answers only short
    // requests (a status string), and it gets each string in one write.
    static constexpr std::size_t maximumDeviceControlLength = 1024;
    // Parameters and sub-parameters of a control sequence that reach the library.
    static constexpr std::size_t maximumParameters = 16;

    void scan(std::string_view input, TerminalSequenceHandler& handler);
    void reset();

    // True during a passThrough call whose bytes go straight on from printable text that
    // ended the chunk before (nothing came between): the library would have taken both in one
    // run of text had they come in one chunk.
    bool isContinuingText() const { return continuingText_; }
    // During a passThrough call: the stretches of the bytes handed over that the library reads
    // as text, in order (none for a piece that is a sequence alone).
    std::span<const TerminalTextSpan> passedTextSpans() const { return passedTextSpans_; }

private:
    enum class State {
        ground,
        escape,  // with the intermediates after it, if any
        controlSequence,
        droppedControlSequence,  // too long to be real; dropped up to its final
        osc,
        oscEscape,
        ignoredString,
        ignoredStringEscape,
        deviceControlString,  // DCS: the library's, gathered and handed over whole
        deviceControlEscape,
    };

    // Where a control sequence stands: as the library reads it, a leader may only come first and
    // a parameter byte not after an intermediate; at any other it gives the sequence up.
    enum class ControlPart { leader, parameters, intermediates };
    // Whether the library gives the control sequence up at this byte (0x20-0x3F), which moves
    // it on otherwise.
    bool givesUp(unsigned char byte);

    // Hands on a control sequence that ended, parsed from `bytes`.
    void finishControlSequence(std::string_view bytes, const TerminalControlSequence& parsed, bool wellFormed, TerminalSequenceHandler& handler);

    State state_ = State::ground;
    // The start of a sequence that began in an earlier chunk and is not yet passed on.
    std::string pending_;
    std::string osc_;
    bool oscOverflowed_ = false;
    std::string deviceControl_;
    bool deviceControlOverflowed_ = false;
    bool escapeIntermediates_ = false;
    // The intermediates of the escape under way (the first two are kept: enough to tell a
    // designation of G0 from the rest).
    std::string escapeIntermediateBytes_;
    ControlPart controlPart_ = ControlPart::leader;
    bool endedInText_ = false;
    bool continuingText_ = false;
    // The chunk's stretches of ground, in chunk offsets, and those of the piece being passed.
    std::vector<TerminalTextSpan> groundSpans_;
    std::vector<TerminalTextSpan> passedTextSpans_;
};

}  // namespace kestrow
