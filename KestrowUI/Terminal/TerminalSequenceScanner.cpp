/*
 * Splits a stream of terminal output, arriving in chunks cut anywhere, into bytes for the library
 * and sequences the handler must see. Ordinary bytes go on in runs as long as possible; OSC, the
 * other strings and intercepted control sequences are cut out, and followed ones are passed on and
 * then reported. state_, pending_ and osc_ carry an unfinished sequence from one scan to the next,
 * so chunks must come in order, with reset before an unrelated stream. Calls to the handler keep
 * the order of the input.
 */
#include "KestrowUI/Terminal/TerminalSequenceScanner.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kestrow {

namespace {

constexpr char escapeByte = 0x1b;
constexpr char bellByte = 0x07;
constexpr char cancelByte = 0x18;
constexpr char substituteByte = 0x1a;

bool isFinalByte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7e;
}

// Splits ESC [ … final into its parts; false when the bytes are not in the usual order.
bool parseControlSequence(std::string_view bytes, TerminalControlSequence& sequence) {
    // Needs at least ESC, [ and a final byte. The last byte is kept out of each loop, so a
    // sequence is well formed only if the loops stop exactly on it: ESC [ > 1 u gives leader '>',
    // parameters "1", no intermediates and final 'u'.
    std::size_t index = 2;  // after ESC [
    if (index < bytes.size() - 1 && std::strchr("<=>?", bytes[index]) != nullptr) {
        sequence.leader = bytes[index];
        ++index;
    }
    const std::size_t parametersStart = index;
    while (index < bytes.size() - 1 && (std::isdigit(static_cast<unsigned char>(bytes[index])) || bytes[index] == ';' || bytes[index] == ':')) {
        ++index;
    }
    sequence.parameters = bytes.substr(parametersStart, index - parametersStart);
    const std::size_t intermediatesStart = index;
    while (index < bytes.size() - 1 && bytes[index] >= 0x20 && bytes[index] <= 0x2f) {
        ++index;
    }
    sequence.intermediates = bytes.substr(intermediatesStart, index - intermediatesStart);
    sequence.final = bytes.back();
    return index == bytes.size() - 1;
}

bool isIntercepted(const TerminalControlSequence& sequence) {
    // A plain ESC [ u has no leader and so goes on to the library.
    return sequence.final == 'u' && sequence.leader != 0 && sequence.intermediates.empty();
}

// Sequences whose effect on the state we keep beside the library must be seen: SGR that may
// turn faint on or off (0, 2, 22, or none at all: every one of them has a 0 or a 2), erase in
// display (the scrollback) and soft reset. The other SGRs, most of them, go by untouched.
bool isFollowed(const TerminalControlSequence& sequence) {
    if (sequence.leader != 0) {
        return false;
    }
    if (sequence.intermediates.empty()) {
        if (sequence.final == 'm') {
            // A coarse test on the digits alone: "32" is reported too, though it only sets a
            // colour, so the handler has to read the parameters itself. "31" is not reported.
            return sequence.parameters.empty() || sequence.parameters.find_first_of("02") != std::string_view::npos;
        }
        return sequence.final == 'J';
    }
    return sequence.final == 'p' && sequence.intermediates == "!";
}

}  // namespace

void TerminalSequenceScanner::reset() {
    // Also forgets a held start of a sequence, which is then never passed on.
    state_ = State::ground;
    pending_.clear();
    osc_.clear();
    oscOverflowed_ = false;
}

void TerminalSequenceScanner::scan(std::string_view input, TerminalSequenceHandler& handler) {
    const char* data = input.data();
    const std::size_t size = input.size();
    constexpr std::size_t inPending = std::string_view::npos;
    std::size_t run = 0;  // first byte of this chunk not yet passed on or dropped
    // Between scans pending_ holds bytes only while the state is escape or controlSequence. The
    // marker inPending says that the sequence began there, so that no offset in this chunk stands
    // for its start.
    std::size_t sequenceStart = pending_.empty() ? 0 : inPending;

    const auto flush = [&](std::size_t end) {
        if (end > run) {
            handler.passThrough(input.substr(run, end - run));
        }
        run = end;
    };
    // The sequence begun in an earlier chunk turned out to be one for the library.
    const auto passPending = [&] {
        // Passes only the held bytes. Those of the same sequence in this chunk are still in the
        // run and follow with the next flush.
        if (sequenceStart == inPending && !pending_.empty()) {
            handler.passThrough(pending_);
            pending_.clear();
        }
    };
    // The sequence that starts at sequenceStart is ours: everything before it goes on, it does not.
    const auto dropSequence = [&](std::size_t resumeAt) {
        if (sequenceStart == inPending) {
            pending_.clear();
        } else {
            flush(sequenceStart);
        }
        // Moving run past the sequence is what drops it: later flushes start behind it.
        run = resumeAt;
    };
    const auto beginEscape = [&](std::size_t at) {
        sequenceStart = at;
        state_ = State::escape;
    };

    std::size_t index = 0;
    while (index < size) {
        const auto byte = static_cast<unsigned char>(data[index]);
        switch (state_) {
        case State::ground: {
            // Text without escapes is skipped in one search and stays in the run, so a plain chunk
            // reaches the handler as a single call.
            const void* found = std::memchr(data + index, escapeByte, size - index);
            if (found == nullptr) {
                index = size;
                break;
            }
            index = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            beginEscape(index);
            ++index;
            break;
        }
        case State::escape:
            if (byte == '[') {
                state_ = State::controlSequence;
                ++index;
            } else if (byte == ']' || byte == '_' || byte == '^' || byte == 'X') {
                // The introducer is dropped at once, before the string's end is known, so a string
                // cut by the end of a chunk never has to be held in pending_.
                dropSequence(index + 1);
                state_ = byte == ']' ? State::osc : State::ignoredString;
                osc_.clear();
                oscOverflowed_ = false;
                ++index;
            } else if (byte == static_cast<unsigned char>(escapeByte)) {
                // The earlier ESC goes to the library, and this one may begin a sequence that is
                // ours.
                passPending();
                beginEscape(index);
                ++index;
            } else if (byte >= 0x20 && byte <= 0x2f) {
                // An escape with an intermediate, such as ESC ( B, is never ours, so it need not
                // be held back.
                passPending();
                state_ = State::escapeIntermediate;
                ++index;
            } else {
                passPending();
                state_ = State::ground;
                ++index;
                if (byte == 'c' || byte == '7' || byte == '8') {
                    // The library gets the escape before the handler hears of it; the null pointer
                    // marks a sequence without control sequence parts.
                    flush(index);
                    handler.passedSequence(nullptr, static_cast<char>(byte));
                }
            }
            break;
        case State::escapeIntermediate:
            if (byte == static_cast<unsigned char>(escapeByte)) {
                beginEscape(index);
            } else if (byte >= 0x30 && byte <= 0x7e) {
                state_ = State::ground;
            }
            ++index;
            break;
        case State::controlSequence: {
            while (index < size) {
                const auto next = static_cast<unsigned char>(data[index]);
                if (isFinalByte(next) || next < 0x20) {
                    break;
                }
                ++index;
            }
            if (index == size) {
                // Counts the bytes held from earlier chunks plus those in this one. The limit is
                // checked only where a chunk ends inside the sequence, since only then must it be
                // kept; past it, the bytes go on and the rest is merely skipped to its end.
                const std::size_t length = (sequenceStart == inPending ? pending_.size() : 0) + (size - (sequenceStart == inPending ? run : sequenceStart));
                if (length > maximumControlSequenceLength) {
                    passPending();
                    state_ = State::ignoredControlSequence;
                }
                break;
            }
            const auto next = static_cast<unsigned char>(data[index]);
            if (next == static_cast<unsigned char>(escapeByte)) {
                passPending();
                beginEscape(index);
                ++index;
                break;
            }
            if (next < 0x20) {
                // A control inside the sequence: the library runs it in place; we stop following.
                passPending();
                // Cancel and substitute end the sequence at once; after another control, such as a
                // line feed, its remaining bytes still have to be skipped.
                state_ = next == static_cast<unsigned char>(cancelByte) || next == static_cast<unsigned char>(substituteByte)
                             ? State::ground
                             : State::ignoredControlSequence;
                ++index;
                break;
            }
            ++index;
            state_ = State::ground;
            std::string_view bytes;
            if (sequenceStart == inPending) {
                // Joins the two halves so that the parser sees one piece: "ESC [" held from before
                // and "31m" now become ESC [ 31m.
                pending_.append(input.substr(run, index - run));
                bytes = pending_;
            } else {
                bytes = input.substr(sequenceStart, index - sequenceStart);
            }
            TerminalControlSequence sequence;
            const bool wellFormed = parseControlSequence(bytes, sequence);
            if (wellFormed && isIntercepted(sequence)) {
                if (sequenceStart != inPending) {
                    // Text in front of the sequence has to reach the handler first, or a reply or
                    // a change of state would come too early.
                    flush(sequenceStart);
                }
                handler.interceptedControlSequence(sequence);
                // Must follow the handler call: the parts of `sequence` are views that may point
                // into pending_, which this clears.
                dropSequence(index);
            } else if (wellFormed && isFollowed(sequence)) {
                if (sequenceStart == inPending) {
                    handler.passThrough(pending_);
                    run = index;
                } else {
                    flush(index);
                }
                handler.passedSequence(&sequence, 0);
                // Cleared only now for the same reason: `sequence` may still view these bytes
                // during passedSequence.
                pending_.clear();
            } else if (sequenceStart == inPending) {
                // Not ours, or not well formed: held bytes are handed over here, while a sequence
                // that lies wholly in this chunk just stays in the run.
                handler.passThrough(pending_);
                pending_.clear();
                run = index;
            }
            sequenceStart = 0;
            break;
        }
        case State::ignoredControlSequence:
            if (byte == static_cast<unsigned char>(escapeByte)) {
                beginEscape(index);
            } else if (isFinalByte(byte) || byte == static_cast<unsigned char>(cancelByte) || byte == static_cast<unsigned char>(substituteByte)) {
                state_ = State::ground;
            }
            ++index;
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
                    // From here the string is still consumed up to its end but never delivered, so
                    // its tail can't show up as text on the screen.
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
                // The string's bytes are already in osc_ or dropped, so none may be left in the
                // run.
                run = size;
                break;
            }
            const char terminator = data[index];
            ++index;
            run = index;
            if (terminator == escapeByte) {
                state_ = state_ == State::osc ? State::oscEscape : State::ignoredStringEscape;
            } else {
                // Cancel and substitute also get here, but they discard the string instead of
                // delivering it.
                if (terminator == bellByte && state_ == State::osc && !oscOverflowed_) {
                    handler.operatingSystemCommand(osc_);
                }
                state_ = State::ground;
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
                state_ = State::ground;
                ++index;
                run = index;
            } else {
                // An escape that is not a string terminator ends the string unfinished and
                // begins a sequence of its own; the library has not seen that ESC yet.
                osc_.clear();
                // The ESC may have come in the previous chunk, so it is put back by hand. index
                // stays where it is, and the escape state then reads this same byte.
                pending_.assign(1, escapeByte);
                sequenceStart = inPending;
                state_ = State::escape;
                run = index;
            }
            break;
        }
    }

    if (state_ == State::escape || state_ == State::controlSequence) {
        if (sequenceStart == inPending) {
            // Still unfinished after another chunk: the held part grows by what came, and nothing
            // is passed on.
            pending_.append(input.substr(run));
        } else {
            flush(sequenceStart);
            // For "ab" followed by ESC [ at the end of a chunk, "ab" goes on now and the two bytes
            // of the sequence wait for the next scan.
            pending_.assign(input.substr(sequenceStart));
        }
        return;
    }
    if (state_ == State::osc || state_ == State::ignoredString || state_ == State::oscEscape || state_ == State::ignoredStringEscape) {
        return;
    }
    // In the remaining states nothing is held back, so the rest of the run goes on even in the
    // middle of a skipped sequence.
    flush(size);
}

}  // namespace kestrow
