#include "KestrowTerminal/TerminalEmulator.h"

#include "KestrowBase/Text.h"

#include <fmt/format.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace kestrow {

namespace {

constexpr std::size_t maximumHyperlinks = 65535;
constexpr std::size_t maximumHyperlinkLength = 4096;

// Parameters of a control sequence split at ";", each with its ":" sub-parameters attached.
std::vector<std::string_view> splitParameters(std::string_view parameters) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = parameters.find(';', start);
        parts.push_back(parameters.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

std::optional<int> numberOf(std::string_view text) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A colour as xterm reports it: four hex digits a channel.
std::string colourText(TerminalRgb colour) {
    return fmt::format("rgb:{0:02x}{0:02x}/{1:02x}{1:02x}/{2:02x}{2:02x}", colour.red, colour.green, colour.blue);
}

bool isDark(TerminalRgb colour) {
    return 0.2126 * colour.red + 0.7152 * colour.green + 0.0722 * colour.blue < 0.5 * 255;
}

}  // namespace

// OSC 10 and 11 ask for the default foreground and background ("?" in place of a colour; a
// second "?" after OSC 10 asks for the next, as in xterm); OSC 4 for palette entries in
// "index;?" pairs. Each answer is the question's own form with the colour in it.
void TerminalEmulator::answerColourQuestions(int number, std::string_view argument) {
    if (!colourOf) return;
    const auto parts = splitParameters(argument);
    if (number == 10 || number == 11) {
        for (std::size_t index = 0; index < parts.size() && number + static_cast<int>(index) <= 11; ++index) {
            if (parts[index] != "?") continue;
            const int asked = number + static_cast<int>(index);
            const TerminalRgb colour = colourOf(asked == 10 ? foregroundColour : backgroundColour);
            output_ += fmt::format("\x1b]{};{}\x1b\\", asked, colourText(colour));
        }
    } else if (number == 4) {
        for (std::size_t index = 0; index + 1 < parts.size(); index += 2) {
            const auto entry = numberOf(parts[index]);
            if (!entry || *entry < 0 || *entry > 255 || parts[index + 1] != "?") continue;
            output_ += fmt::format("\x1b]4;{};{}\x1b\\", *entry, colourText(colourOf(*entry)));
        }
    }
}

void TerminalEmulator::operatingSystemCommand(std::string_view payload) {
    std::size_t digits = 0;
    while (digits < payload.size() && std::isdigit(static_cast<unsigned char>(payload[digits]))) {
        ++digits;
    }
    if (digits == 0 || digits > 5 || (digits < payload.size() && payload[digits] != ';')) {
        return;
    }
    const int number = *numberOf(payload.substr(0, digits));
    const std::string_view argument = digits < payload.size() ? payload.substr(digits + 1) : std::string_view();
    if (number == 0 || number == 2) {
        std::string title = text::validUtf8(argument);
        if (title != title_) {
            title_ = std::move(title);
            titleChanged_ = true;
        }
    } else if (number == 8) {
        setHyperlink(argument);
    } else if (number == 4 || number == 10 || number == 11) {
        answerColourQuestions(number, argument);
    }
    std::erase_if(oscObservers_, [](const auto& observer) { return observer.expired(); });
    const auto observers = oscObservers_;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(argument.data()), argument.size());
    for (const auto& weak : observers) {
        if (const auto observer = weak.lock()) {
            (*observer)(number, bytes);
        }
    }
}

void TerminalEmulator::setHyperlink(std::string_view argument) {
    const std::size_t separator = argument.find(';');
    if (separator == std::string_view::npos) {
        return;
    }
    const std::string_view parameters = argument.substr(0, separator);
    const std::string_view uri = argument.substr(separator + 1);
    if (uri.empty() || uri.size() > maximumHyperlinkLength) {
        pen_.link = 0;
        return;
    }
    TerminalHyperlink link;
    link.uri = text::validUtf8(uri);
    for (std::size_t start = 0; start <= parameters.size();) {
        const std::size_t end = std::min(parameters.find(':', start), parameters.size());
        const std::string_view pair = parameters.substr(start, end - start);
        if (const std::size_t equals = pair.find('='); equals != std::string_view::npos) {
            link.parameters.emplace(text::validUtf8(pair.substr(0, equals)), text::validUtf8(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    if (const auto id = link.parameters.find("id"); id != link.parameters.end()) {
        link.id = id->second;
    }
    std::string key = link.id + '\n' + link.uri;
    if (const auto found = hyperlinkNumbers_.find(key); found != hyperlinkNumbers_.end()) {
        pen_.link = found->second;
        return;
    }
    if (hyperlinks_.size() >= maximumHyperlinks) {
        pen_.link = 0;
        return;
    }
    hyperlinks_.push_back(std::move(link));
    pen_.link = static_cast<std::uint32_t>(hyperlinks_.size());
    hyperlinkNumbers_.emplace(std::move(key), pen_.link);
}

void TerminalEmulator::tookOut() {
    textFilter_.finishCharacter([this](std::string_view piece) { feedLibrary(piece); });
}

void TerminalEmulator::interceptedControlSequence(const TerminalControlSequence& sequence) {
    tookOut();
    if (sequence.final == 'b') {
        repeatCharacter(sequence);
        return;
    }
    if (sequence.final == 'n') {
        // The dark-or-light report: 1 for a dark background, 2 for a light one.
        if (colourOf) output_ += fmt::format("\x1b[?997;{}n", isDark(colourOf(backgroundColour)) ? 1 : 2);
        return;
    }
    const auto parameters = splitParameters(sequence.parameters);
    const auto parameter = [&](std::size_t index, int fallback) {
        if (index >= parameters.size() || parameters[index].empty()) {
            return fallback;
        }
        return numberOf(parameters[index]).value_or(fallback);
    };
    auto& stack = keyboardStack();
    switch (sequence.leader) {
    case '>':
        stack.push(static_cast<std::uint8_t>(parameter(0, 0)));
        break;
    case '<':
        stack.pop(static_cast<std::size_t>(std::max(1, parameter(0, 1))));
        break;
    case '=':
        stack.set(static_cast<std::uint8_t>(parameter(0, 0)), parameter(1, 1));
        break;
    case '?':
        output_ += fmt::format("\x1b[?{}u", stack.current());
        break;
    default:
        break;
    }
}

void TerminalEmulator::passedSequence(const TerminalControlSequence* sequence, char escape) {
    if (sequence != nullptr && (!sequence->wellFormed || sequence->final == 'h' || sequence->final == 'l' || sequence->final == 'q')) {
        followTextModes(*sequence);
        followProtection(*sequence);
        if (!sequence->wellFormed) {
            return;
        }
    }
    if (sequence == nullptr) {
        if (escape == 'c') {
            resetOwnState();
        } else if (escape == '7') {
            savedFaint_ = pen_.has(TerminalCell::faint);
        } else if (escape == '8') {
            pen_.flags = static_cast<std::uint16_t>(savedFaint_ ? (pen_.flags | TerminalCell::faint) : (pen_.flags & ~TerminalCell::faint));
            keepCursorInside();
        }
        return;
    }
    if (sequence->leader == '?') {
        // Leaving the alternate screen (1049) or restoring the cursor (1048) may put back a
        // cursor saved on a larger screen, and a screen whose lines were made double width on
        // a wider one.
        keepLinesSingleWidthInOneColumn();
        keepCursorInside();
        return;
    }
    switch (sequence->final) {
    case 'm':
        applySelectGraphicRendition(sequence->parameters);
        break;
    case 'J':
        if (sequence->parameters == "3") {
            clearScrollback();
        }
        break;
    case 'p':
        pen_.flags = static_cast<std::uint16_t>(pen_.flags & ~TerminalCell::faint);
        // A soft reset gives the whole screen back to scrolling, but the library keeps its
        // regions through it, where a smaller screen would later leave them inverted.
        resetMargins();
        break;
    case 'r':
    case 's':
        followMargins(*sequence);
        break;
    default:
        break;
    }
}

void TerminalEmulator::passedEscape(std::string_view intermediates, char final) {
    if (intermediates == "#") {
        // Line sizes and the alignment test need nothing more: the library's line info tells.
        keepLinesSingleWidthInOneColumn();
        return;
    }
    textModes_.asciiReadApart = true;
    if (intermediates.empty() && (final == 'N' || final == 'O')) {
        singleShiftPending_ = true;
    }
    if (intermediates == "(") {
        textModes_.lineDrawing = final != 'B';
    } else {
        textModes_.otherCharacterSets = true;
    }
}

// A double-width line holds half as many characters as the screen has columns: none on a
// screen of one, where the library then bounds its cursor to column -1 on the next move. Lines
// there stay single width, as a line too narrow for one double-width character must.
void TerminalEmulator::keepLinesSingleWidthInOneColumn() {
    if (columns_ > 1) {
        return;
    }
    for (int row = 0; row < rows_; ++row) {
        // The library keeps its line info in its own writable rows; it only hands them out const.
        auto* info = const_cast<VTermLineInfo*>(vterm_state_get_lineinfo(state_, row));
        info->doublewidth = 0;
        info->doubleheight = 0;
    }
}

// Insert mode (4), origin mode (6) and protected characters, as far as they may change how the
// library writes text. What the library may read as setting one of them sets it.
void TerminalEmulator::followTextModes(const TerminalControlSequence& sequence) {
    if (!sequence.wellFormed) {
        if (sequence.final == 'h') {
            textModes_.insert = true;
            textModes_.origin = true;
        } else if (sequence.final == 'q') {
            textModes_.protectedCharacters = true;
        }
        return;
    }
    if (sequence.final == 'q') {
        textModes_.protectedCharacters = textModes_.protectedCharacters || sequence.intermediates == "\"";
        return;
    }
    bool named = false;
    for (const auto part : splitParameters(sequence.parameters)) {
        const std::string_view number = part.substr(0, part.find(':'));
        named = named || numberOf(number) == (sequence.leader == '?' ? 6 : 4);
    }
    if (!named) {
        return;
    }
    const bool set = sequence.final == 'h';
    if (sequence.leader == '?') {
        // A restored cursor may bring origin mode back: it stays on once set.
        textModes_.origin = textModes_.origin || set;
    } else if (sequence.leader == 0) {
        textModes_.insert = set;
    }
}

void TerminalEmulator::followProtection(const TerminalControlSequence& sequence) {
    if (!sequence.wellFormed || sequence.final != 'q' || sequence.leader != 0 || sequence.intermediates != "\"") {
        return;
    }
    const std::string_view first = splitParameters(sequence.parameters).front();
    const std::string_view number = first.substr(0, first.find(':'));
    const int value = number.empty() ? 0 : numberOf(number).value_or(-1);
    if (value == 1) {
        protection_ = true;
    } else if (value == 0 || value == 2) {
        protection_ = false;
    }
}

// REP repeats the character the library drew last, as wide as it was, with the marks joined to
// it here (tmux repeats the whole cluster); before the first one the library would repeat nothing
// for ever, so it is left out then.
void TerminalEmulator::repeatCharacter(const TerminalControlSequence& sequence) {
    if (lastGlyphWidth_ <= 0) {
        return;
    }
    // The count as the scanner caps every parameter: at most 65535 (a row is never that long).
    const std::string_view first = splitParameters(sequence.parameters).front();
    const std::size_t digits = first.find(':') == std::string_view::npos ? first.size() : first.find(':');
    const int count = digits == 0 ? 1 : numberOf(first.substr(0, digits)).value_or(65535);
    marksOfRepeatedGlyph_ = marksJoinedHere_;
    if (!marksJoinedHere_.empty() && lastGlyph_.row >= 0 && lastGlyph_.row < rows_ && lastGlyph_.column >= 0 && lastGlyph_.column < columns_) {
        repeatedGlyph_ = cellCharacters(screen()[lastGlyph_.row].cells[static_cast<std::size_t>(lastGlyph_.column)]);
    }
    feedLibrary(fmt::format("\x1b[{}b", std::clamp(count, 0, 65535)));
    // The library leaves its wrap pending after the repeats when one more of the glyph would not
    // fit, short of the margin as well: text after them is its to write.
    mayBePhantom_ = true;
    marksOfRepeatedGlyph_.clear();
    repeatedGlyph_.clear();
}

// Puts a cursor that the library restored outside the screen back inside it: any sequence the
// library runs brings its cursor inside, and a status report changes nothing else. A control
// sequence that restored it has brought it inside already, without telling: that is followed.
void TerminalEmulator::keepCursorInside() {
    VTermPos position;
    vterm_state_get_cursorpos(state_, &position);
    if (position.row >= 0 && position.row < rows_ && position.col >= 0 && position.col < columns_) {
        if (position.row != cursor_.row || position.col != cursor_.column) {
            moveCursor({position.row, position.col}, cursor_.visible);
        }
        return;
    }
    captureOutput([this] { feedLibrary("\x1b[5n"); });
}

namespace {

// A parameter of a scroll-margin sequence as the library reads it: parameters and
// sub-parameters alike, none when missing.
std::optional<int> marginParameter(const std::vector<std::string_view>& parameters, std::size_t index) {
    if (index >= parameters.size() || parameters[index].empty()) {
        return std::nullopt;
    }
    return numberOf(parameters[index]);
}

}  // namespace

// DECSTBM (r) and DECSLRM (s) as the library applies them.
void TerminalEmulator::followMargins(const TerminalControlSequence& sequence) {
    std::vector<std::string_view> parameters;
    for (const auto part : splitParameters(sequence.parameters)) {
        for (std::size_t start = 0;;) {
            const std::size_t end = part.find(':', start);
            parameters.push_back(part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    const bool vertical = sequence.final == 'r';
    const int size = vertical ? rows_ : columns_;
    int first = std::clamp(marginParameter(parameters, 0).value_or(1) - 1, 0, size);
    int last = std::max(-1, marginParameter(parameters, 1).value_or(-1));
    if (first == 0 && last == size) {
        last = -1;
    } else {
        last = std::min(last, size);
    }
    if (vertical) {
        if ((last == -1 ? size : last) <= first) {
            first = 0;
            last = -1;
        }
        margins_.top = first;
        margins_.bottom = last;
    } else {
        if (last > -1 && last <= first) {
            first = 0;
            last = -1;
        }
        margins_.left = first;
        margins_.right = last;
    }
    keepMarginsInside();
}

// The library bounds only the bottom and right margins to a smaller screen (and a left margin
// not at all), which leaves regions of negative height or width: those go back to the whole
// screen, as xterm does on a resize, with the cursor where it was.
void TerminalEmulator::keepMarginsInside() {
    if (margins_.bottom > rows_) {
        margins_.bottom = rows_;
    }
    if (margins_.right > columns_) {
        margins_.right = columns_;
    }
    const bool vertical = (margins_.bottom == -1 ? rows_ : margins_.bottom) <= margins_.top;
    const bool horizontal = (margins_.right == -1 ? columns_ : margins_.right) <= margins_.left;
    if (vertical || horizontal) {
        resetMargins();
    }
}

// The library's margins back to the whole screen, with the cursor where it was.
void TerminalEmulator::resetMargins() {
    if (margins_.top == 0 && margins_.bottom == -1 && margins_.left == 0 && margins_.right == -1) {
        return;
    }
    textFilter_.finishCharacter([this](std::string_view piece) { feedLibrary(piece); });
    VTermPos position;
    vterm_state_get_cursorpos(state_, &position);
    margins_ = {};
    feedLibrary(fmt::format("\x1b[r\x1b[s\x1b[{};{}H", position.row + 1, position.col + 1));
}

// The library has no faint text; SGR 2 turns it on, 0 and 22 off. Colour parameters are
// skipped so that the 2 of "38;2;r;g;b" is not taken for faint.
void TerminalEmulator::applySelectGraphicRendition(std::string_view parameters) {
    bool faint = pen_.has(TerminalCell::faint);
    // Walks the parameters in place: this runs for most SGRs of coloured output.
    int skip = 0;        // parameters of a colour still to pass over
    bool colour = false;  // the parameter before was 38, 48 or 58
    std::size_t start = 0;
    while (start <= parameters.size()) {
        const std::size_t end = std::min(parameters.find(';', start), parameters.size());
        const std::string_view part = parameters.substr(start, end - start);
        start = end + 1;
        const int value = part.find(':') != std::string_view::npos ? -1 : part.empty() ? 0 : numberOf(part).value_or(-1);
        if (skip > 0) {
            --skip;
        } else if (colour) {
            skip = value == 5 ? 1 : value == 2 ? 3 : 0;
            colour = false;
        } else if (value == 0 || value == 22) {
            faint = false;
        } else if (value == 2) {
            faint = true;
        } else if (value == 38 || value == 48 || value == 58) {
            colour = true;
        }
        if (end == parameters.size()) {
            break;
        }
    }
    pen_.flags = static_cast<std::uint16_t>(faint ? (pen_.flags | TerminalCell::faint) : (pen_.flags & ~TerminalCell::faint));
}

void TerminalEmulator::resetOwnState() {
    margins_ = {};
    pen_.flags = static_cast<std::uint16_t>(pen_.flags & ~TerminalCell::faint);
    pen_.link = 0;
    savedFaint_ = false;
    textModes_ = {};
    protection_ = false;
    primaryKeyboard_.reset();
    alternateKeyboard_.reset();
    textEnd_.reset();
}


}  // namespace kestrow
