#include "KestrowTerminal/TerminalEmulator.h"

#include "KestrowBase/Text.h"
#include "KestrowTerminal/TerminalLinks.h"

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <fmt/format.h>

namespace kestrow {

namespace {

constexpr char shiftOut = 0x0e;

// A device control string reaches the library in one write only while the text filter hands it
// on in one piece.
static_assert(TerminalSequenceScanner::maximumDeviceControlLength + 2 <= TerminalTextFilter::maximumPiece);

// Shorter runs cost more written here than through the library, for the cursor move after them.
constexpr std::size_t minimumDirectRun = 6;

// What a character is to a run of text written directly.
enum class CharacterKind { plain, mark, other };

// The bytes of the valid UTF-8 character that begins the bytes, told by its first byte.
std::size_t leadingCharacterLength(std::string_view bytes) {
    return TerminalTextFilter::characterLength(bytes.front());
}

std::size_t firstNonAscii(std::string_view bytes) {
    const auto found = std::find_if(bytes.begin(), bytes.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0x80) != 0; });
    return found == bytes.end() ? std::string_view::npos : static_cast<std::size_t>(found - bytes.begin());
}

bool isPrintableAscii(char byte) {
    return byte >= 0x20 && byte < 0x7f;
}

VTermModifier libraryModifiers(TerminalModifiers modifiers) {
    int bits = VTERM_MOD_NONE;
    bits |= modifiers.shift ? VTERM_MOD_SHIFT : 0;
    bits |= modifiers.alt ? VTERM_MOD_ALT : 0;
    bits |= modifiers.control ? VTERM_MOD_CTRL : 0;
    return static_cast<VTermModifier>(bits);
}

// The control characters that Control with a key types on every terminal. The library writes
// CSI u forms for some of these (Control with [, i, j, m, /, digits), which shells and most
// programs do not read, so the classic bytes are sent instead.
std::optional<char> controlCharacter(char32_t key) {
    if (key >= U'a' && key <= U'z') {
        return static_cast<char>(key - U'a' + 1);
    }
    if (key >= U'A' && key <= U'Z') {
        return static_cast<char>(key - U'A' + 1);
    }
    switch (key) {
    case U' ':
    case U'@':
    case U'2':
        return '\0';
    case U'[':
    case U'3':
        return '\x1b';
    case U'\\':
    case U'4':
        return '\x1c';
    case U']':
    case U'5':
        return '\x1d';
    case U'^':
    case U'6':
        return '\x1e';
    case U'_':
    case U'/':
    case U'7':
        return '\x1f';
    case U'?':
    case U'8':
        return '\x7f';
    default:
        return std::nullopt;
    }
}

// The code points as UTF-8 (a value that is no scalar value is written as U+FFFD).
std::string utf8Of(std::u32string_view codePoints) {
    std::string text;
    for (const char32_t codePoint : codePoints) {
        text::appendCodePoint(text, codePoint);
    }
    return text;
}

}  // namespace

void TerminalEmulator::write(std::string_view bytes) {
    scanner_.scan(bytes, *this);
    finishInput();
}

void TerminalEmulator::write(std::span<const std::uint8_t> bytes) {
    write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TerminalEmulator::resize(int columns, int rows) {
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    if (columns == columns_ && rows == rows_) {
        return;
    }
    vterm_set_size(vterm_, rows, columns);
    mayBePhantom_ = true;
    // Before the margins, whose mend moves the cursor.
    keepLinesSingleWidthInOneColumn();
    keepMarginsInside();
    finishInput();
}

void TerminalEmulator::passThrough(std::string_view bytes) {
    if (std::memchr(bytes.data(), shiftOut, bytes.size()) != nullptr) {
        textModes_.otherCharacterSets = true;
        textModes_.asciiReadApart = true;
    }
    const auto spans = scanner_.passedTextSpans();
    textFilter_.keepAsciiApart(textModes_.asciiReadApart);
    if (textFilter_.isPlainAscii(bytes)) {
        // Most output: nothing to repair, to join or to hold back.
        feedText(bytes, spans, 0);
        return;
    }
    textFilter_.feed(
        bytes,
        [&](std::string_view piece) {
            bool followsText = textFilter_.pieceFollowsText();
            // Once a character set was designated (line drawing, or ASCII itself), the library
            // reads the ASCII of a piece and what follows it as runs of their own, so at the
            // margin it joins no mark to the last drawn character, as it does when the mark
            // comes in a read of its own: that character goes first. A piece that goes on from
            // a character cut by the last read is split the same way.
            std::optional<std::size_t> offset = textFilter_.offsetInFed(piece, bytes);
            // A repaired piece holds the bytes as they came up to its first non-ASCII character,
            // so its ASCII is split off the same way.
            const std::optional<std::size_t> start = offset ? offset : textFilter_.pieceStartInFed();
            if (const std::size_t split = firstNonAscii(piece);
                textModes_.asciiReadApart && split != 0 && split != std::string_view::npos && start) {
                const std::size_t last = *start + split - 1;
                followsText = std::any_of(spans.begin(), spans.end(), [&](const auto& span) { return last >= span.begin && last < span.end; }) &&
                              isPrintableAscii(piece[split - 1]);
                feedText(piece.substr(0, split), spans, *start);
                piece.remove_prefix(split);
                if (offset) *offset += split;
            }
            if (const std::size_t marks = TerminalTextFilter::marksJoinedByEmulator(piece); marks != 0) {
                feedMarksTmuxGivesNoColumn(piece.substr(0, marks));
                piece.remove_prefix(marks);
                if (offset) *offset += marks;
                // The filter goes on after such marks only when they are text.
                followsText = true;
            }
            if (piece.empty()) {
                return;
            }
            if (followsText && static_cast<unsigned char>(piece.front()) >= 0x80) {
                const std::size_t before = piece.size();
                piece = joinMarksAtMargin(piece);
                if (offset) *offset += before - piece.size();
            }
            // A piece cut from the bytes as they came has their text spans; a repaired one has
            // none.
            if (offset) {
                feedText(piece, spans, *offset);
            } else {
                feedLibraryJoiningMarks(piece);
            }
        },
        spans, scanner_.isContinuingText());
}

void TerminalEmulator::feedText(std::string_view piece, std::span<const TerminalTextSpan> spans, std::size_t offset) {
    std::size_t fed = 0;  // bytes of the piece the library has had, or that were written here
    // What the filter made of each character on its way; none for ASCII.
    const TerminalTextFilter::Decoded* decoded = textFilter_.decodedOf(piece);
    for (const auto& span : spans) {
        if (span.end <= offset) {
            continue;
        }
        if (span.begin >= offset + piece.size()) {
            break;
        }
        std::size_t index = std::max(span.begin, offset) - offset;
        const std::size_t end = std::min(span.end, offset + piece.size()) - offset;
        while (index < end) {
            // A run is printable ASCII and characters the library draws alone as a glyph, each
            // with the marks that join it in its cell.
            std::size_t length = 0;
            const auto kindAt = [&](std::size_t at) {
                if (isPrintableAscii(piece[at])) {
                    length = 1;
                    return CharacterKind::plain;
                }
                if (static_cast<unsigned char>(piece[at]) < 0xC2 || decoded == nullptr) {
                    return CharacterKind::other;
                }
                length = leadingCharacterLength(piece.substr(at));
                if (at + length > end) {
                    return CharacterKind::other;
                }
                const auto& character = decoded[at];
                return character.plainWidth() != 0        ? CharacterKind::plain
                       : character.joinsGlyphInPlace() ? CharacterKind::mark
                                                         : CharacterKind::other;
            };
            while (index < end && kindAt(index) != CharacterKind::plain) {
                ++index;
            }
            const std::size_t runStart = index;
            bool ascii = true;
            while (index < end) {
                if (isPrintableAscii(piece[index])) {
                    ++index;
                } else if (kindAt(index) != CharacterKind::other) {
                    ascii = false;
                    index += length;
                } else {
                    break;
                }
            }
            if (index - runStart <= minimumDirectRun) {
                continue;
            }
            feedLibraryJoiningMarks(piece.substr(fed, runStart - fed));
            const std::string_view run = piece.substr(runStart, index - runStart);
            fed = runStart + (ascii ? writeAsciiRun(run) : writeTextRun(run, decoded + runStart));
        }
    }
    feedLibraryJoiningMarks(piece.substr(fed));
}

// The filter leaves the marks the emulator joins itself in the text: the library has the text
// around them, and each run of them joins the glyph before it here. What follows such marks goes
// on from text (the filter ends a piece after marks that are not), so the library's marks at its
// front join the glyph at the margin as at the front of a piece.
void TerminalEmulator::feedLibraryJoiningMarks(std::string_view bytes) {
    bool afterMarks = false;
    while (!bytes.empty()) {
        std::size_t marksAt = 0;
        std::size_t marks = 0;
        for (; marksAt < bytes.size(); ++marksAt) {
            if (static_cast<unsigned char>(bytes[marksAt]) >= 0xCC && (marks = TerminalTextFilter::marksJoinedByEmulator(bytes.substr(marksAt))) != 0) {
                break;
            }
        }
        std::string_view before = bytes.substr(0, marksAt);
        if (afterMarks && !before.empty()) {
            before = joinMarksAtMargin(before);
        }
        feedLibrary(before);
        if (marks == 0) {
            return;
        }
        feedMarksTmuxGivesNoColumn(bytes.substr(marksAt, marks));
        bytes.remove_prefix(marksAt + marks);
        afterMarks = true;
    }
}

void TerminalEmulator::feedLibrary(std::string_view piece) {
    if (singleShiftPending_) {
        feedLibraryAfterSingleShift(piece);
    } else if (!piece.empty()) {
        vterm_input_write(vterm_, piece.data(), piece.size());
    }
}

// The library reads the one character after a single shift (SS2, SS3) by itself, and the marks
// after it in the same write as a text of their own, which at the margin it does not join to that
// character (as when a read cut them off): the character goes alone and the marks after it are
// joined here. A sequence before the character leaves the shift for the next piece.
void TerminalEmulator::feedLibraryAfterSingleShift(std::string_view piece) {
    const auto character = std::find_if(piece.begin(), piece.end(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return value == 0x1b || (value >= 0x20 && value != 0x7f);
    });
    if (character == piece.end() || *character == '\x1b') {
        if (!piece.empty()) vterm_input_write(vterm_, piece.data(), piece.size());
        return;
    }
    const auto at = static_cast<std::size_t>(character - piece.begin());
    const std::size_t end = std::min(piece.size(), at + leadingCharacterLength(piece.substr(at)));
    singleShiftPending_ = false;
    vterm_input_write(vterm_, piece.data(), end);
    feedLibrary(joinMarksAtMargin(piece.substr(end)));
}

bool TerminalEmulator::cursorStandsOnLastGlyphAtMargin() const {
    return textEnd_ && textEnd_->column >= textWidthOfRow(textEnd_->row) && cursor_.row == lastGlyph_.row &&
           cursor_.column == lastGlyph_.column;
}

// Combining marks that arrive in a read of their own after a character printed in the last
// column: the library, standing on that character until the next one wraps, does not join them
// to it (it does when both come in one read), so they are joined here.
std::string_view TerminalEmulator::joinMarksAtMargin(std::string_view piece) {
    if (!cursorStandsOnLastGlyphAtMargin()) {
        return piece;
    }
    return joinLeadingMarks(piece, &TerminalTextFilter::libraryCombines);
}

// Marks the library would give a column (TerminalTextFilter::joinedByEmulator) join the glyph the
// cursor stands after, or on at the margin, taking none, as tmux lays them out. With no glyph
// there they go to the library, which shows them as it does any lone mark.
std::string_view TerminalEmulator::joinMarksTmuxGivesNoColumn(std::string_view piece) {
    const bool afterLastGlyph = cursor_.row == lastGlyph_.row && cursor_.column == lastGlyph_.column + lastGlyphWidth_;
    if (!afterLastGlyph && !cursorStandsOnLastGlyphAtMargin()) {
        return piece;
    }
    return joinLeadingMarks(piece, &TerminalTextFilter::joinedByEmulator);
}

// A mark with no glyph to join goes to the library alone: given several in one write, it moves
// the cursor by their summed width and leaves the cell narrow, so the screen would depend on how
// the output was cut. The marks after it join the glyph it made, as when a read cut between them.
void TerminalEmulator::feedMarksTmuxGivesNoColumn(std::string_view piece) {
    while (!piece.empty()) {
        piece = joinMarksTmuxGivesNoColumn(piece);
        const std::size_t lone = TerminalTextFilter::marksJoinedByEmulator(piece) == 0 ? piece.size() : leadingCharacterLength(piece);
        feedLibrary(piece.substr(0, lone));
        piece.remove_prefix(lone);
    }
}

std::string_view TerminalEmulator::joinLeadingMarks(std::string_view piece, bool (*joins)(char32_t)) {
    if (lastGlyph_.row < 0 || lastGlyph_.row >= rows_ || lastGlyph_.column < 0 || lastGlyph_.column >= columns_) {
        return piece;
    }
    auto& cell = screen()[lastGlyph_.row].cells[static_cast<std::size_t>(lastGlyph_.column)];
    if (cell.character == 0 || cell.width == 0) {
        return piece;
    }
    std::u32string characters = cellCharacters(cell);
    std::size_t used = 0;
    while (used < piece.size() && static_cast<unsigned char>(piece[used]) >= 0x80) {
        const std::size_t length = leadingCharacterLength(piece.substr(used));
        const auto decoded = text::codePoints(piece.substr(used, length));
        if (!decoded || decoded->size() != 1 || !joins(decoded->front())) {
            break;
        }
        if (characters.size() < VTERM_MAX_CHARS_PER_CELL) {
            characters.push_back(decoded->front());
            marksJoinedHere_.push_back(decoded->front());
        }
        used += length;
    }
    if (used > 0) {
        cell.character = clusterOf(characters);
        ++changes_;
    }
    return piece.substr(used);
}

const TerminalLine& TerminalEmulator::line(std::size_t index) const {
    if (index < scrollback_.size()) {
        return scrollback_[index];
    }
    const std::size_t row = index - scrollback_.size();
    if (row >= static_cast<std::size_t>(rows_)) {
        throw std::out_of_range("no such line in the terminal");
    }
    return screen()[static_cast<int>(row)];
}

std::u32string TerminalEmulator::cellCharacters(const TerminalCell& cell) const {
    if (cell.isCluster()) {
        return clusters_.at(cell.character - TerminalCell::clusterBase);
    }
    if (cell.character == 0) {
        return {};
    }
    return std::u32string(1, cell.character);
}

std::string TerminalEmulator::cellText(const TerminalCell& cell) const {
    if (cell.character == 0) {
        return " ";
    }
    if (cell.isCluster()) {
        return utf8Of(clusters_.at(cell.character - TerminalCell::clusterBase));
    }
    std::string text;
    text::appendCodePoint(text, cell.character);
    return text;
}

bool TerminalEmulator::isBracketedPasteEnabled() {
    return !captureOutput([this] {
                vterm_keyboard_start_paste(vterm_);
                vterm_keyboard_end_paste(vterm_);
            }).empty();
}

bool TerminalEmulator::isFocusReportingEnabled() {
    return !captureOutput([this] { vterm_state_focus_in(state_); }).empty();
}

std::uint8_t TerminalEmulator::keyboardEnhancementFlags() const {
    return alternate_ ? alternateKeyboard_.current() : primaryKeyboard_.current();
}

const TerminalHyperlink* TerminalEmulator::hyperlink(std::uint32_t number) const {
    if (number == 0 || number > hyperlinks_.size()) {
        return nullptr;
    }
    return &hyperlinks_[number - 1];
}

std::optional<TerminalLinkHit> TerminalEmulator::linkAt(std::size_t lineIndex, int column) const {
    if (lineIndex >= lineCount() || column < 0) {
        return std::nullopt;
    }
    // The logical line: the clicked line with the lines it soft-wraps into and out of.
    std::size_t first = lineIndex;
    while (first > 0 && line(first).continuesPrevious) {
        --first;
    }
    std::size_t last = lineIndex;
    while (last + 1 < lineCount() && line(last + 1).continuesPrevious) {
        ++last;
    }
    struct Place {
        std::size_t line;
        int column;
        std::uint32_t link;
    };
    std::u32string text;
    std::vector<Place> places;
    std::optional<std::size_t> clicked;
    for (std::size_t index = first; index <= last; ++index) {
        const auto& cells = line(index).cells;
        for (int cellColumn = 0; cellColumn < static_cast<int>(cells.size()); ++cellColumn) {
            const auto& cell = cells[static_cast<std::size_t>(cellColumn)];
            if (cell.width == 0) {
                if (index == lineIndex && cellColumn == column && !places.empty()) {
                    clicked = places.size() - 1;
                }
                continue;
            }
            if (index == lineIndex && cellColumn == column) {
                clicked = places.size();
            }
            const auto characters = cellCharacters(cell);
            text.push_back(characters.empty() ? U' ' : characters.front());
            places.push_back({index, cellColumn, cell.link});
        }
    }
    if (!clicked) {
        return std::nullopt;
    }
    if (const auto number = places[*clicked].link; number != 0) {
        std::size_t begin = *clicked;
        while (begin > 0 && places[begin - 1].link == number) {
            --begin;
        }
        std::size_t end = *clicked;
        while (end + 1 < places.size() && places[end + 1].link == number) {
            ++end;
        }
        const auto& target = hyperlinks_[number - 1];
        return TerminalLinkHit{target.uri, target.parameters, true, places[begin].line, places[begin].column, places[end].line,
                               places[end].column};
    }
    for (const auto& [begin, end] : terminalLinks::findUrls(text)) {
        if (*clicked >= begin && *clicked < end) {
            std::u32string url = text.substr(begin, end - begin);
            return TerminalLinkHit{utf8Of(url), {}, false, places[begin].line, places[begin].column,
                                   places[end - 1].line, places[end - 1].column};
        }
    }
    return std::nullopt;
}

void TerminalEmulator::sendKey(const TerminalKeyPress& press) {
    if (const auto enhanced = terminalKeyboard::enhancedBytes(press, keyboardEnhancementFlags())) {
        output_ += *enhanced;
        flushOutput();
        return;
    }
    if (press.type == TerminalKeyEventType::release) {
        return;
    }
    if (const auto* key = std::get_if<TerminalNamedKey>(&press.key)) {
        vterm_keyboard_key(vterm_, static_cast<VTermKey>(*key), libraryModifiers(press.modifiers));
        flushOutput();
        return;
    }
    const char32_t character = std::get<char32_t>(press.key);
    const auto& modifiers = press.modifiers;
    if (!modifiers.alt && !modifiers.control) {
        output_ += press.text.empty() ? utf8Of(std::u32string_view(&character, 1)) : press.text;
    } else if (modifiers.control && controlCharacter(character)) {
        if (modifiers.alt) {
            output_ += '\x1b';
        }
        output_ += *controlCharacter(character);
    } else if (!modifiers.control) {
        // Alt types ESC before what the key types with the other modifiers (Shift+Alt+a: ESC A).
        const auto typed = text::codePoints(press.text);
        const char32_t base = typed && typed->size() == 1 ? typed->front() : character;
        vterm_keyboard_unichar(vterm_, base, VTERM_MOD_ALT);
    } else {
        vterm_keyboard_unichar(vterm_, character, libraryModifiers(modifiers));
    }
    flushOutput();
}

void TerminalEmulator::sendText(std::string_view utf8) {
    output_ += utf8;
    flushOutput();
}

void TerminalEmulator::paste(std::string_view utf8) {
    const std::string normalised = pastedText(utf8);
    vterm_keyboard_start_paste(vterm_);
    output_ += normalised;
    vterm_keyboard_end_paste(vterm_);
    flushOutput();
}

std::string TerminalEmulator::pastedText(std::string_view utf8) {
    std::string text(utf8);
    for (const std::string_view bracket : {std::string_view("\x1b[200~"), std::string_view("\x1b[201~")}) {
        for (std::size_t found = text.find(bracket); found != std::string::npos; found = text.find(bracket, found)) {
            text.erase(found, bracket.size());
        }
    }
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') {
            continue;
        }
        normalised += text[index] == '\n' ? '\r' : text[index];
    }
    return normalised;
}

void TerminalEmulator::focusChanged(bool focused) {
    if (focused) {
        vterm_state_focus_in(state_);
    } else {
        vterm_state_focus_out(state_);
    }
    flushOutput();
}

void TerminalEmulator::mouseMove(int row, int column, TerminalModifiers modifiers) {
    if (mouseTracking_ == TerminalMouseTracking::none) {
        return;
    }
    vterm_mouse_move(vterm_, std::clamp(row, 0, rows_ - 1), std::clamp(column, 0, columns_ - 1), libraryModifiers(modifiers));
    flushOutput();
}

void TerminalEmulator::mouseButton(int button, bool pressed, TerminalModifiers modifiers) {
    if (mouseTracking_ == TerminalMouseTracking::none) {
        return;
    }
    vterm_mouse_button(vterm_, button, pressed, libraryModifiers(modifiers));
    flushOutput();
}

TerminalSnapshot TerminalEmulator::snapshot() const {
    return snapshot(scrollback_.size());
}

TerminalSnapshot TerminalEmulator::snapshot(std::size_t firstLine) const {
    TerminalSnapshot result;
    result.columns = columns_;
    result.rows = rows_;
    for (int row = 0; row < rows_ && firstLine + static_cast<std::size_t>(row) < lineCount(); ++row) {
        result.lines.push_back(snapshotLine(firstLine + static_cast<std::size_t>(row), row));
    }
    return result;
}

TerminalSnapshotLine TerminalEmulator::snapshotLine(std::size_t lineIndex, int row) const {
    const auto& source = line(lineIndex);
    TerminalSnapshotLine result;
    result.row = row;
    result.continuesPrevious = source.continuesPrevious;
    result.widths.reserve(static_cast<std::size_t>(columns_));
    for (int column = 0; column < columns_; ++column) {
        if (column >= static_cast<int>(source.cells.size())) {
            result.widths.push_back(1);
            continue;
        }
        const auto& cell = source.cells[static_cast<std::size_t>(column)];
        result.widths.push_back(cell.width);
        if (cell.width != 0) {
            result.text += cellText(cell);
        }
    }
    while (!result.text.empty() && result.text.back() == ' ') {
        result.text.pop_back();
    }
    return result;
}

std::string TerminalEmulator::text(TerminalPoint start, TerminalPoint end) const {
    std::string result;
    if (end <= start || start.line >= lineCount()) {
        return result;
    }
    end = std::min(end, TerminalPoint{lineCount() - 1, columns_});
    std::string logical;  // the logical line so far: rows joined at their soft wraps
    for (std::size_t index = start.line; index <= end.line; ++index) {
        const auto& cells = line(index).cells;
        const int from = index == start.line ? start.column : 0;
        const int to = index == end.line ? end.column : columns_;
        const bool runsOn = index < end.line && line(index + 1).continuesPrevious;
        std::size_t written = logical.size();
        for (int column = std::max(0, from); column < to; ++column) {
            if (column >= static_cast<int>(cells.size())) {
                logical += ' ';
                continue;
            }
            const auto& cell = cells[static_cast<std::size_t>(column)];
            if (cell.width != 0) {
                logical += cellText(cell);
                if (cell.character != 0) {
                    written = logical.size();
                }
            }
        }
        if (runsOn) {
            logical.resize(written);
            continue;
        }
        if (to == columns_) {
            while (!logical.empty() && logical.back() == ' ') {
                logical.pop_back();
            }
        }
        result += logical;
        logical.clear();
        if (index < end.line) {
            result += '\n';
        }
    }
    return result;
}

std::string TerminalEmulator::screenText() const {
    return text({scrollback_.size(), 0}, {lineCount() - 1, columns_});
}

TerminalOscObservation TerminalEmulator::observeOsc(TerminalOscObserver observer) {
    auto shared = std::make_shared<TerminalOscObserver>(std::move(observer));
    oscObservers_.push_back(shared);
    return TerminalOscObservation(std::move(shared));
}

void TerminalEmulator::flushOutput(bool replies) {
    if (capturingOutput_ || output_.empty()) {
        return;
    }
    std::string bytes;
    bytes.swap(output_);
    if (replies && onReply) {
        onReply(bytes);
    } else if (onOutput) {
        onOutput(bytes);
    }
}

void TerminalEmulator::finishInput() {
    // Input from the program only ever leaves replies behind: user input is flushed as it is made.
    flushOutput(true);
    if (bellRung_) {
        bellRung_ = false;
        if (onBell) {
            onBell();
        }
    }
    if (titleChanged_) {
        titleChanged_ = false;
        if (onTitleChanged) {
            onTitleChanged(title_);
        }
    }
}

std::string TerminalEmulator::captureOutput(const std::function<void()>& body) {
    flushOutput();
    capturingOutput_ = true;
    body();
    capturingOutput_ = false;
    std::string captured;
    captured.swap(output_);
    return captured;
}

}  // namespace kestrow
