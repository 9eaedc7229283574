#include "KestrowTerminal/TerminalSequenceScanner.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

namespace kestrow {

namespace {

constexpr char escapeByte = 0x1b;
constexpr char bellByte = 0x07;
constexpr char cancelByte = 0x18;
constexpr char substituteByte = 0x1a;

bool isFinalByte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7e;
}

constexpr unsigned largestParameter = 65535;

bool isLeader(char byte) {
    return byte >= '<' && byte <= '?';
}

// Splits ESC [ … final into its parts; false when the bytes are not in the usual order.
bool parseControlSequence(std::string_view bytes, TerminalControlSequence& sequence) {
    std::size_t index = 2;  // after ESC [
    bool wellFormed = true;
    if (index < bytes.size() - 1 && isLeader(bytes[index])) {
        sequence.leader = bytes[index];
        ++index;
    }
    // The library takes any number of these; more than one makes a sequence we do not follow.
    while (index < bytes.size() - 1 && isLeader(bytes[index])) {
        wellFormed = false;
        ++index;
    }
    const std::size_t parametersStart = index;
    // Counted on the way: whether the library could keep the parameters as they stand (at most
    // 16 of them, no number that overflows its arithmetic).
    std::size_t separators = 0;
    unsigned value = 0;
    for (; index < bytes.size() - 1; ++index) {
        const char byte = bytes[index];
        if (byte == ';' || byte == ':') {
            ++separators;
            value = 0;
        } else if (byte >= '0' && byte <= '9') {
            value = std::min(value * 10 + static_cast<unsigned>(byte - '0'), largestParameter + 1);
            sequence.oversized = sequence.oversized || value > largestParameter;
        } else {
            break;
        }
    }
    sequence.oversized = sequence.oversized || separators >= TerminalSequenceScanner::maximumParameters;
    sequence.parameters = bytes.substr(parametersStart, index - parametersStart);
    const std::size_t intermediatesStart = index;
    while (index < bytes.size() - 1 && bytes[index] >= 0x20 && bytes[index] <= 0x2f) {
        ++index;
    }
    sequence.intermediates = bytes.substr(intermediatesStart, index - intermediatesStart);
    sequence.final = bytes.back();
    sequence.wellFormed = wellFormed && index == bytes.size() - 1;
    return sequence.wellFormed;
}

// The keyboard-enhancement sequences (CSI > u, CSI < u, CSI = u, CSI ? u), which the library
// does not know, REP (CSI b), which the library runs for ever when nothing was printed yet, and
// the dark-or-light question (CSI ? 996 n), which the library does not answer.
bool isIntercepted(const TerminalControlSequence& sequence) {
    if (!sequence.intermediates.empty()) {
        return false;
    }
    return (sequence.final == 'u' && sequence.leader != 0) || (sequence.final == 'b' && sequence.leader == 0) ||
           (sequence.final == 'n' && sequence.leader == '?' && sequence.parameters == "996");
}

// Sequences whose effect on the state we keep beside the library must be seen: SGR that may
// turn faint on or off (0, 2, 22, or an empty parameter, which is a 0), erase in
// display (the scrollback), the scroll margins, soft reset, the private modes (a restored
// cursor) and those that change how text is written (insert mode, protected characters), also
// when they are not well formed. The other SGRs, most of them, go by untouched.
bool isFollowed(const TerminalControlSequence& sequence) {
    if (!sequence.wellFormed) {
        return sequence.final == 'h' || sequence.final == 'q';
    }
    if (sequence.leader == '?') {
        return sequence.intermediates.empty() && (sequence.final == 'l' || sequence.final == 'h');
    }
    if (sequence.leader != 0) {
        return false;
    }
    if (sequence.intermediates.empty()) {
        if (sequence.final == 'm') {
            const auto& parameters = sequence.parameters;
            return parameters.empty() || parameters.find_first_of("02") != std::string_view::npos || parameters.front() == ';' ||
                   parameters.back() == ';' || parameters.find(";;") != std::string_view::npos;
        }
        return sequence.final == 'J' || sequence.final == 'r' || sequence.final == 's' || sequence.final == 'h' ||
               sequence.final == 'l';
    }
    return (sequence.final == 'p' && sequence.intermediates == "!") || (sequence.final == 'q' && sequence.intermediates == "\"");
}

// The two-byte escapes that shift to another character set, for one character or until
// shifted back.
bool isShift(unsigned char final) {
    return final == 'N' || final == 'O' || final == 'n' || final == 'o' || final == '|' || final == '}' || final == '~';
}

// The first 16 parameters, each number at most 65535 (as xterm keeps them).
std::string shortened(std::string_view parameters) {
    std::string result;
    std::size_t separators = 0;
    unsigned value = 0;
    bool inNumber = false;
    const auto endNumber = [&] {
        if (inNumber) {
            result += std::to_string(std::min(value, largestParameter));
        }
        inNumber = false;
        value = 0;
    };
    for (const char byte : parameters) {
        if (byte == ';' || byte == ':') {
            endNumber();
            if (++separators == TerminalSequenceScanner::maximumParameters) {
                return result;
            }
            result += byte;
        } else {
            inNumber = true;
            value = std::min(value * 10 + static_cast<unsigned>(byte - '0'), largestParameter + 1);
        }
    }
    endNumber();
    return result;
}

bool isInvisible(unsigned char byte) {
    return byte == 0 || byte == 0x7f;
}

bool isText(unsigned char byte) {
    return byte >= 0x20 && byte != 0x7f;
}

bool isPrintableAscii(char byte) {
    return byte >= 0x20 && byte < 0x7f;
}

bool endsString(unsigned char byte) {
    return byte == bellByte || byte == static_cast<unsigned char>(escapeByte) || byte == static_cast<unsigned char>(cancelByte) ||
           byte == static_cast<unsigned char>(substituteByte);
}

}  // namespace

void TerminalSequenceScanner::reset() {
    state_ = State::ground;
    pending_.clear();
    osc_.clear();
    oscOverflowed_ = false;
    deviceControl_.clear();
    deviceControlOverflowed_ = false;
    escapeIntermediates_ = false;
    escapeIntermediateBytes_.clear();
    endedInText_ = false;
    continuingText_ = false;
}

void TerminalSequenceScanner::scan(std::string_view input, TerminalSequenceHandler& handler) {
    const char* data = input.data();
    const std::size_t size = input.size();
    if (size == 0) {
        return;
    }
    constexpr std::size_t inPending = std::string_view::npos;
    std::size_t run = 0;  // first byte of this chunk not yet passed on or dropped
    std::size_t sequenceStart = pending_.empty() ? 0 : inPending;
    const bool startsInText = endedInText_ && state_ == State::ground && pending_.empty();
    std::size_t groundFrom = state_ == State::ground ? 0 : size;  // where this chunk's last stretch of ground began
    groundSpans_.clear();
    std::size_t firstUnpassedSpan = 0;
    // The stretches of ground in input[run, end), as offsets into that piece.
    const auto collectTextSpans = [&](std::size_t end) {
        passedTextSpans_.clear();
        while (firstUnpassedSpan < groundSpans_.size() && groundSpans_[firstUnpassedSpan].end <= run) {
            ++firstUnpassedSpan;
        }
        for (std::size_t index = firstUnpassedSpan; index < groundSpans_.size() && groundSpans_[index].begin < end; ++index) {
            const std::size_t begin = std::max(groundSpans_[index].begin, run);
            const std::size_t spanEnd = std::min(groundSpans_[index].end, end);
            if (begin < spanEnd) {
                passedTextSpans_.push_back({begin - run, spanEnd - run});
            }
        }
    };

    // Bytes for the library that are no text: a sequence, or a control run in place.
    const auto passSequence = [&](std::string_view bytes) { handler.passThrough(bytes); };
    const auto flush = [&](std::size_t end) {
        if (end > run) {
            continuingText_ = startsInText && run == 0;
            collectTextSpans(end);
            handler.passThrough(input.substr(run, end - run));
            continuingText_ = false;
            passedTextSpans_.clear();
        }
        run = end;
    };
    // The sequence begun in an earlier chunk turned out to be one for the library.
    const auto passPending = [&] {
        if (sequenceStart == inPending && !pending_.empty()) {
            passSequence(pending_);
            pending_.clear();
        }
    };
    // The whole string, with its terminator, in one write: libvterm 0.1.4 loses a string that
    // comes in pieces, and reads before its buffer when the terminator's backslash starts a write.
    const auto passDeviceControl = [&] {
        if (!deviceControlOverflowed_) {
            deviceControl_.append("\x1b\\");
            passSequence(deviceControl_);
        }
        deviceControl_.clear();
    };
    // The sequence that starts at sequenceStart is ours: everything before it goes on, it does not.
    const auto dropSequence = [&](std::size_t resumeAt) {
        if (sequenceStart == inPending) {
            pending_.clear();
        } else {
            flush(sequenceStart);
        }
        handler.tookOut();
        run = resumeAt;
    };
    const auto beginEscape = [&](std::size_t at) {
        sequenceStart = at;
        state_ = State::escape;
        escapeIntermediates_ = false;
        escapeIntermediateBytes_.clear();
    };
    const auto enterGround = [&](std::size_t at) {
        state_ = State::ground;
        groundFrom = at;
    };
    // The control sequence so far moves into pending_, so that what comes next in this chunk
    // can go on before it.
    const auto holdSequence = [&](std::size_t end) {
        if (sequenceStart == inPending) {
            pending_.append(input.substr(run, end - run));
        } else {
            flush(sequenceStart);
            pending_.assign(input.substr(sequenceStart, end - sequenceStart));
            sequenceStart = inPending;
        }
        run = end;
    };

    std::size_t index = 0;
    // The backslash at index ends the string after its escape: what follows is ground.
    const auto endStringAtBackslash = [&] {
        ++index;
        enterGround(index);
        run = index;
    };
    // Another escape at index breaks the string off unfinished and begins a sequence of its own;
    // the library has not seen that ESC yet, so it waits as the sequence's start.
    const auto breakOffString = [&] {
        beginEscape(inPending);
        pending_.assign(1, escapeByte);
        run = index;
    };
    while (index < size) {
        const auto byte = static_cast<unsigned char>(data[index]);
        switch (state_) {
        case State::ground: {
            const void* found = std::memchr(data + index, escapeByte, size - index);
            const std::size_t groundEnd = found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (groundEnd > index) {
                groundSpans_.push_back({index, groundEnd});
            }
            index = groundEnd;
            if (found == nullptr) {
                break;
            }
            beginEscape(index);
            ++index;
            break;
        }
        case State::escape:
            if (byte == '[') {
                controlPart_ = ControlPart::leader;
                if (escapeIntermediates_) {
                    // The library starts a control sequence after intermediates too, and
                    // forgets them: so does what it is handed.
                    holdSequence(index);
                    pending_.assign("\x1b[");
                    escapeIntermediates_ = false;
                    escapeIntermediateBytes_.clear();
                    run = index + 1;
                }
                state_ = State::controlSequence;
                ++index;
            } else if (byte == ']' || (!escapeIntermediates_ && (byte == '_' || byte == '^' || byte == 'X'))) {
                dropSequence(index + 1);
                state_ = byte == ']' ? State::osc : State::ignoredString;
                escapeIntermediates_ = false;
                escapeIntermediateBytes_.clear();
                osc_.clear();
                oscOverflowed_ = false;
                ++index;
            } else if (byte == static_cast<unsigned char>(escapeByte)) {
                // The second escape cancels the first, which the library would forget: it never
                // sees it, so that nothing after a sequence of ours is read as its final.
                dropSequence(index);
                beginEscape(index);
                ++index;
            } else if (isInvisible(byte) || byte >= 0x80 ||
                       (byte < 0x20 && byte != static_cast<unsigned char>(cancelByte) && byte != static_cast<unsigned char>(substituteByte))) {
                // The library skips NUL, DEL and bytes above ASCII and runs other controls in
                // place, still after the ESC: what follows them continues the escape.
                holdSequence(index);
                if (byte < 0x20 && !isInvisible(byte)) {
                    passSequence(input.substr(index, 1));
                }
                ++index;
                run = index;
            } else if (byte >= 0x20 && byte <= 0x2f) {
                // Held with the ESC until the escape ends: a "[" or "]" may still follow.
                escapeIntermediates_ = true;
                if (escapeIntermediateBytes_.size() < 2) {
                    escapeIntermediateBytes_ += static_cast<char>(byte);
                }
                ++index;
            } else if (byte == 'P') {
                // A device control string is gathered here and handed to the library whole.
                dropSequence(index + 1);
                escapeIntermediates_ = false;
                escapeIntermediateBytes_.clear();
                deviceControl_.assign("\x1bP");
                deviceControlOverflowed_ = false;
                state_ = State::deviceControlString;
                ++index;
            } else if (byte == '8' && escapeIntermediateBytes_ == "#") {
                dropSequence(index + 1);
                escapeIntermediates_ = false;
                escapeIntermediateBytes_.clear();
                ++index;
                enterGround(index);
                handler.alignmentTest();
            } else {
                const bool plain = !escapeIntermediates_;
                escapeIntermediates_ = false;
                ++index;
                enterGround(index);
                if (sequenceStart == inPending) {
                    // The escape begun in an earlier chunk goes on with its final, in one write.
                    pending_.append(input.substr(run, index - run));
                    run = index;
                    passPending();
                }
                if (plain && (byte == 'c' || byte == '7' || byte == '8')) {
                    flush(index);
                    handler.passedSequence(nullptr, static_cast<char>(byte));
                } else if (!plain || isShift(byte)) {
                    flush(index);
                    handler.passedEscape(escapeIntermediateBytes_, static_cast<char>(byte));
                }
                escapeIntermediateBytes_.clear();
            }
            break;
        case State::controlSequence: {
            bool givenUp = false;
            while (index < size) {
                const auto next = static_cast<unsigned char>(data[index]);
                if (isFinalByte(next) || next < 0x20 || next >= 0x7f) {
                    break;
                }
                if (givesUp(next)) {
                    givenUp = true;
                    break;
                }
                ++index;
            }
            if (givenUp) {
                // The library gives the sequence up at this byte, which it takes, and reads what
                // follows as text: it never sees such a sequence.
                dropSequence(index + 1);
                sequenceStart = 0;
                ++index;
                enterGround(index);
                break;
            }
            const std::size_t length = (sequenceStart == inPending ? pending_.size() + (index - run) : index - sequenceStart);
            if (length > maximumControlSequenceLength) {
                dropSequence(index);
                state_ = State::droppedControlSequence;
                break;
            }
            if (index == size) {
                break;
            }
            const auto next = static_cast<unsigned char>(data[index]);
            if (next >= 0x80) {
                // The library gives a sequence up at a byte above ASCII and reads what follows as
                // text, once it has taken in what came before (so many parameters that they
                // overrun its store among them): it never sees such a sequence, and the text goes
                // on from here, as text for the scanner too, or a mark after that text would join
                // it or not by how the output was cut.
                dropSequence(index);
                sequenceStart = 0;
                enterGround(index);
                break;
            }
            if (next == static_cast<unsigned char>(escapeByte) || next == static_cast<unsigned char>(cancelByte) ||
                next == static_cast<unsigned char>(substituteByte)) {
                // Cancelled: the library would forget it, so it never sees it.
                dropSequence(index);
                if (next == static_cast<unsigned char>(escapeByte)) {
                    beginEscape(index);
                } else {
                    run = index + 1;
                    enterGround(index + 1);
                }
                ++index;
                break;
            }
            if (next < 0x20 || next == 0x7f) {
                // A control inside the sequence runs in place, and the sequence goes on; NUL and
                // DEL are skipped, as the library skips them.
                holdSequence(index);
                if (!isInvisible(next)) {
                    passSequence(input.substr(index, 1));
                }
                ++index;
                run = index;
                break;
            }
            ++index;
            enterGround(index);
            if (sequenceStart == inPending) {
                pending_.append(input.substr(run, index - run));
                run = index;
                const std::string whole = std::move(pending_);
                pending_.clear();
                TerminalControlSequence sequence;
                const bool wellFormed = parseControlSequence(whole, sequence);
                finishControlSequence(whole, sequence, wellFormed, handler);
            } else {
                const std::string_view bytes = input.substr(sequenceStart, index - sequenceStart);
                TerminalControlSequence sequence;
                const bool wellFormed = parseControlSequence(bytes, sequence);
                if (sequence.oversized || (wellFormed && isIntercepted(sequence))) {
                    flush(sequenceStart);
                    run = index;
                    finishControlSequence(bytes, sequence, wellFormed, handler);
                } else if (isFollowed(sequence)) {
                    // Passed on with the text before it, in one piece.
                    flush(index);
                    handler.passedSequence(&sequence, 0);
                }
                // Any other sequence stays in the run and goes on with the text around it.
            }
            sequenceStart = 0;
            break;
        }
        case State::droppedControlSequence:
            if (byte >= 0x80) {
                // Given up here as a sequence is: the text goes on from this byte.
                enterGround(index);
                run = index;
                break;
            }
            if (byte >= 0x20 && byte < 0x40 && givesUp(byte)) {
                enterGround(index + 1);
                run = index + 1;
            } else if (byte == static_cast<unsigned char>(escapeByte)) {
                beginEscape(index);
                run = index;
            } else if (isFinalByte(byte) || byte == static_cast<unsigned char>(cancelByte) || byte == static_cast<unsigned char>(substituteByte)) {
                enterGround(index + 1);
                run = index + 1;
            } else if (byte < 0x20) {
                passSequence(input.substr(index, 1));
                run = index + 1;
            } else {
                run = index + 1;
            }
            ++index;
            break;
        case State::deviceControlString: {
            const std::size_t start = index;
            while (index < size && !endsString(static_cast<unsigned char>(data[index]))) {
                ++index;
            }
            if (!deviceControlOverflowed_) {
                // Only its printable ASCII is kept: the library runs controls inside the string,
                // as no terminal does, and a piece with other bytes might be cut in two.
                std::copy_if(data + start, data + index, std::back_inserter(deviceControl_), isPrintableAscii);
                if (deviceControl_.size() > maximumDeviceControlLength) {
                    deviceControlOverflowed_ = true;
                    deviceControl_.clear();
                }
            }
            run = index;
            if (index == size) {
                break;
            }
            const char terminator = data[index];
            ++index;
            run = index;
            if (terminator == escapeByte) {
                state_ = State::deviceControlEscape;
            } else {
                if (terminator == bellByte) {
                    passDeviceControl();
                }
                deviceControl_.clear();
                enterGround(index);
            }
            break;
        }
        case State::deviceControlEscape:
            if (isInvisible(byte) || byte >= 0x80 ||
                (byte < 0x20 && byte != static_cast<unsigned char>(escapeByte) && byte != static_cast<unsigned char>(cancelByte) &&
                 byte != static_cast<unsigned char>(substituteByte))) {
                // Skipped between the escape and its backslash, as inside the string.
                ++index;
                run = index;
            } else if (byte == '\\') {
                passDeviceControl();
                endStringAtBackslash();
            } else {
                // Broken off by another escape: the library never saw the string.
                deviceControl_.clear();
                breakOffString();
            }
            break;
        case State::osc:
        case State::ignoredString: {
            const std::size_t start = index;
            while (index < size) {
                const auto next = static_cast<unsigned char>(data[index]);
                if (next == bellByte || next == static_cast<unsigned char>(escapeByte) || next == static_cast<unsigned char>(cancelByte) ||
                    next == static_cast<unsigned char>(substituteByte)) {
                    break;
                }
                ++index;
            }
            if (state_ == State::osc && !oscOverflowed_) {
                if (osc_.size() + (index - start) > maximumOscLength) {
                    oscOverflowed_ = true;
                    osc_.clear();
                } else {
                    // Other controls inside the string are ignored, as xterm does.
                    const auto isControl = [](char next) { return static_cast<unsigned char>(next) < 0x20; };
                    for (const char* position = data + start; position < data + index;) {
                        const char* control = std::find_if(position, data + index, isControl);
                        osc_.append(position, control);
                        position = control == data + index ? control : control + 1;
                    }
                }
            }
            if (index == size) {
                run = size;
                break;
            }
            const char terminator = data[index];
            ++index;
            run = index;
            if (terminator == escapeByte) {
                state_ = state_ == State::osc ? State::oscEscape : State::ignoredStringEscape;
            } else {
                if (terminator == bellByte && state_ == State::osc && !oscOverflowed_) {
                    handler.operatingSystemCommand(osc_);
                }
                enterGround(index);
                osc_.clear();
            }
            break;
        }
        case State::oscEscape:
        case State::ignoredStringEscape:
            if (byte == '\\') {
                if (state_ == State::oscEscape && !oscOverflowed_) {
                    handler.operatingSystemCommand(osc_);
                }
                osc_.clear();
                endStringAtBackslash();
            } else {
                osc_.clear();
                breakOffString();
            }
            break;
        }
    }

    endedInText_ = state_ == State::ground && groundFrom < size && isText(static_cast<unsigned char>(data[size - 1]));
    if (state_ == State::escape || state_ == State::controlSequence) {
        if (sequenceStart == inPending) {
            pending_.append(input.substr(run));
        } else {
            flush(sequenceStart);
            pending_.assign(input.substr(sequenceStart));
        }
        return;
    }
    if (state_ == State::osc || state_ == State::ignoredString || state_ == State::oscEscape || state_ == State::ignoredStringEscape ||
        state_ == State::droppedControlSequence || state_ == State::deviceControlString || state_ == State::deviceControlEscape) {
        return;
    }
    flush(size);
}

bool TerminalSequenceScanner::givesUp(unsigned char byte) {
    if (byte >= 0x20 && byte <= 0x2f) {
        controlPart_ = ControlPart::intermediates;
        return false;
    }
    if (controlPart_ == ControlPart::intermediates) {
        return true;  // a parameter byte, 0x30-0x3F
    }
    if (isLeader(static_cast<char>(byte))) {
        return controlPart_ == ControlPart::parameters;
    }
    controlPart_ = ControlPart::parameters;
    return false;
}

void TerminalSequenceScanner::finishControlSequence(std::string_view bytes, const TerminalControlSequence& parsed, bool wellFormed,
                                                    TerminalSequenceHandler& handler) {
    TerminalControlSequence sequence = parsed;
    if (wellFormed && isIntercepted(sequence)) {
        handler.interceptedControlSequence(sequence);
        return;
    }
    std::string rewritten;
    if (sequence.oversized) {
        const std::size_t parametersStart = static_cast<std::size_t>(sequence.parameters.data() - bytes.data());
        rewritten.append(bytes.substr(0, parametersStart));
        rewritten.append(shortened(sequence.parameters));
        rewritten.append(bytes.substr(parametersStart + sequence.parameters.size()));
        handler.passThrough(rewritten);
        sequence = {};
        parseControlSequence(rewritten, sequence);
    } else {
        handler.passThrough(bytes);
    }
    if (isFollowed(sequence)) {
        handler.passedSequence(&sequence, 0);
    }
}

}  // namespace kestrow
