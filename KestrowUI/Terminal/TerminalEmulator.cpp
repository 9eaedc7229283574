/*
 * Keeps the screens, scrollback, cursor and pen of one terminal, using libvterm for parsing and
 * state. write hands bytes to scanner_, which calls back into this object: passThrough feeds the
 * library, and other calls follow what the emulator tracks itself, such as hyperlinks, faint text,
 * keyboard flags and the title. The library answers through TerminalLibraryCallbacks, which change
 * the shown screen. Replies and encoded keys gather in output_ until flushOutput hands them to
 * onOutput. Lines are numbered through the scrollback and on into the shown screen. The library
 * holds a plain pointer to the emulator, which must stay at one address.
 */
#include "KestrowUI/Terminal/TerminalEmulator.h"

#include "KestrowBase/Text.h"
#include "KestrowUI/Terminal/TerminalLinks.h"
#include "KestrowUI/Terminal/TerminalUtf8.h"

#include <fmt/format.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrow {

namespace {

// Nothing below takes an entry out of the cluster or hyperlink table, so these limits bound them.
// Once the first is full, a new cluster shows its first character alone; once the second is full,
// text of a new link is written without one.
constexpr std::size_t maximumClusters = 1 << 20;
constexpr std::size_t maximumHyperlinks = 65535;
constexpr std::size_t maximumHyperlinkLength = 4096;

// The default test comes first, because a default colour of the library also carries an indexed or
// RGB value and would otherwise be taken for that.
TerminalColor colorOf(const VTermColor& color, bool foreground) {
    if ((foreground && VTERM_COLOR_IS_DEFAULT_FG(&color)) || (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&color))) {
        return TerminalColor::standard();
    }
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        return TerminalColor::indexed(color.indexed.idx);
    }
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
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
    // Control with c gives 'c' - 'a' + 1 = 3, and C gives the same 3.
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
        // A zero byte is a value here: callers must test the optional, not the character.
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

// Decides what pushToScrollback may cut from the end of a line. A coloured background, a link or a
// style such as inverse matters even without a character, so such cells stay; the protected flag
// shows nothing and is ignored.
bool isDefaultBlank(const TerminalCell& cell) {
    return cell.isBlank() && cell.background.isStandard() && cell.link == 0 && (cell.flags & ~TerminalCell::protectedCell) == 0 &&
           cell.width == 1;
}

// A typed space is not empty here: only cells whose character is 0 are, which is what erasing
// leaves.
bool isEmptyLine(const TerminalLine& line) {
    return std::all_of(line.cells.begin(), line.cells.end(), [](const TerminalCell& cell) { return cell.character == 0; });
}

// Parameters of a control sequence split at ";", each with its ":" sub-parameters attached.
std::vector<std::string_view> splitParameters(std::string_view parameters) {
    // "1;4:3" gives "1" and "4:3", and an empty string gives one empty part, so the result has at
    // least one entry.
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

// The whole text must be the number: an empty text, trailing characters as in 12x, or a value
// beyond int give nullopt.
std::optional<int> numberOf(std::string_view text) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The library's C callbacks, with the emulator as user. Returning 1 says the change was taken care
// of; a 0 from scrollrect makes the library do the scroll with moverect and erase instead.
struct TerminalLibraryCallbacks {
    static TerminalEmulator& of(void* user) { return *static_cast<TerminalEmulator*>(user); }

    // Called for every character of output: everything it calls is inlined into it.
    [[gnu::flatten]] static int putglyph(VTermGlyphInfo* info, VTermPos position, void* user) {
        of(user).putGlyph(info->chars, info->width, info->protected_cell != 0, {position.row, position.col});
        return 1;
    }
    static int movecursor(VTermPos position, VTermPos, int visible, void* user) {
        of(user).moveCursor({position.row, position.col}, visible != 0);
        return 1;
    }
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
        if (rightward != 0) {
            return 0;
        }
        return of(user).scrollRect(rect.start_row, rect.end_row, rect.start_col, rect.end_col, downward) ? 1 : 0;
    }
    static int moverect(VTermRect destination, VTermRect source, void* user) {
        of(user).moveRect(destination.start_row, destination.start_col, source.start_row, source.start_col,
                          source.end_row - source.start_row, source.end_col - source.start_col);
        return 1;
    }
    static int erase(VTermRect rect, int selective, void* user) {
        of(user).erase(rect.start_row, rect.end_row, rect.start_col, rect.end_col, selective != 0);
        return 1;
    }
    static int initpen(void* user) {
        auto& emulator = of(user);
        // Faint and the hyperlink are ours; the library resets the rest.
        const auto kept = static_cast<std::uint16_t>(emulator.pen_.flags & TerminalCell::faint);
        const auto link = emulator.pen_.link;
        emulator.pen_ = TerminalCell{};
        emulator.pen_.flags = kept;
        emulator.pen_.link = link;
        return 1;
    }
    static int setpenattr(VTermAttr attribute, VTermValue* value, void* user) {
        auto& pen = of(user).pen_;
        const auto setFlag = [&](TerminalCell::Flag flag, bool on) {
            pen.flags = static_cast<std::uint16_t>(on ? (pen.flags | flag) : (pen.flags & ~flag));
        };
        switch (attribute) {
        case VTERM_ATTR_BOLD:
            setFlag(TerminalCell::bold, value->boolean != 0);
            break;
        case VTERM_ATTR_UNDERLINE:
            pen.setUnderline(static_cast<TerminalUnderline>(std::clamp(value->number, 0, 3)));
            break;
        case VTERM_ATTR_ITALIC:
            setFlag(TerminalCell::italic, value->boolean != 0);
            break;
        case VTERM_ATTR_BLINK:
            setFlag(TerminalCell::blink, value->boolean != 0);
            break;
        case VTERM_ATTR_REVERSE:
            setFlag(TerminalCell::inverse, value->boolean != 0);
            break;
        case VTERM_ATTR_STRIKE:
            setFlag(TerminalCell::strike, value->boolean != 0);
            break;
        case VTERM_ATTR_FOREGROUND:
            pen.foreground = colorOf(value->color, true);
            break;
        case VTERM_ATTR_BACKGROUND:
            pen.background = colorOf(value->color, false);
            break;
        default:
            break;
        }
        return 1;
    }
    static int settermprop(VTermProp property, VTermValue* value, void* user) {
        auto& emulator = of(user);
        ++emulator.changes_;
        switch (property) {
        case VTERM_PROP_CURSORVISIBLE:
            emulator.cursor_.visible = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORBLINK:
            emulator.cursor_.blinking = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORSHAPE:
            emulator.cursor_.shape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? TerminalCursorShape::underline
                                     : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? TerminalCursorShape::bar
                                                                                         : TerminalCursorShape::block;
            break;
        case VTERM_PROP_ALTSCREEN:
            emulator.switchScreen(value->boolean != 0);
            break;
        case VTERM_PROP_REVERSE:
            emulator.reverseVideo_ = value->boolean != 0;
            break;
        case VTERM_PROP_MOUSE:
            emulator.mouseTracking_ = static_cast<TerminalMouseTracking>(std::clamp(value->number, 0, 3));
            break;
        default:
            break;
        }
        return 1;
    }
    static int bell(void* user) {
        of(user).bellRung_ = true;
        return 1;
    }
    static int resize(int rows, int columns, VTermPos* delta, void* user) {
        // delta->row is changed in place: it tells the library how many rows its cursor moves as
        // lines leave for the scrollback or come back.
        of(user).resizeScreens(rows, columns, delta->row);
        return 1;
    }
    static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
    static void output(const char* bytes, std::size_t length, void* user) { of(user).output_.append(bytes, length); }

    static const VTermStateCallbacks state;
};

// The order of the entries must follow the members of VTermStateCallbacks, since they are given by
// position.
const VTermStateCallbacks TerminalLibraryCallbacks::state = {
    &TerminalLibraryCallbacks::putglyph,    &TerminalLibraryCallbacks::movecursor, &TerminalLibraryCallbacks::scrollrect,
    &TerminalLibraryCallbacks::moverect,    &TerminalLibraryCallbacks::erase,      &TerminalLibraryCallbacks::initpen,
    &TerminalLibraryCallbacks::setpenattr,  &TerminalLibraryCallbacks::settermprop, &TerminalLibraryCallbacks::bell,
    &TerminalLibraryCallbacks::resize,      &TerminalLibraryCallbacks::setlineinfo,
};

TerminalEmulator::TerminalEmulator(int columns, int rows, std::size_t scrollbackLimit)
    : columns_(std::max(1, columns)), rows_(std::max(1, rows)), scrollbackLimit_(scrollbackLimit) {
    // Both screens must exist before the callbacks are set and the state is reset, because the
    // reset erases through the callbacks into them.
    primaryScreen_ = blankScreen(columns_, rows_);
    alternateScreen_ = blankScreen(columns_, rows_);
    vterm_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &TerminalLibraryCallbacks::output, this);
    state_ = vterm_obtain_state(vterm_);
    vterm_state_set_callbacks(state_, &TerminalLibraryCallbacks::state, this);
    vterm_state_reset(state_, 1);
    // Anything the library wrote while being set up is no answer to a program and is dropped.
    output_.clear();
}

TerminalEmulator::~TerminalEmulator() {
    vterm_free(vterm_);
}

void TerminalEmulator::write(std::string_view bytes) {
    // finishInput waits until all the bytes are parsed, so onBell and onTitleChanged run at most
    // once for a write and see the finished screen.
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
    // The library calls resizeScreens from here, and that sets columns_ and rows_. Setting them
    // beforehand would hide the old size it compares with.
    vterm_set_size(vterm_, rows, columns);
    finishInput();
}

// With 100 lines of scrollback, index 99 is the newest of them and index 100 the top row of the
// screen. An index past the screen throws.
const TerminalLine& TerminalEmulator::line(std::size_t index) const {
    if (index < scrollback_.size()) {
        return scrollback_[index];
    }
    return screen().at(index - scrollback_.size());
}

void TerminalEmulator::setScrollbackLimit(std::size_t lines) {
    scrollbackLimit_ = lines;
    trimScrollback();
}

void TerminalEmulator::clearScrollback() {
    droppedLines_ += scrollback_.size();
    scrollback_.clear();
    ++changes_;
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
        return terminalUtf8::encode(clusters_.at(cell.character - TerminalCell::clusterBase));
    }
    std::string text;
    terminalUtf8::append(text, cell.character);
    return text;
}

bool TerminalEmulator::isBracketedPasteEnabled() {
    // The mode is found by making the library write the paste brackets into a capture: it writes
    // them only in bracketed mode, and the captured bytes are not sent.
    return !captureOutput([this] {
                vterm_keyboard_start_paste(vterm_);
                vterm_keyboard_end_paste(vterm_);
            }).empty();
}

bool TerminalEmulator::isFocusReportingEnabled() {
    return !captureOutput([this] { vterm_state_focus_in(state_); }).empty();
}

std::uint8_t TerminalEmulator::keyboardEnhancementFlags() const {
    // Each screen has its own flags, so leaving a full-screen program brings back those of the
    // shell.
    return alternate_ ? alternateKeyboard_.current() : primaryKeyboard_.current();
}

const TerminalHyperlink* TerminalEmulator::hyperlink(std::uint32_t number) const {
    // Numbers start at 1, as 0 in a cell means no link; number 1 is hyperlinks_[0].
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
    // text and places grow together, one entry for each cell that is not the right half of a wide
    // character, so a position in text is also an index into places. That is why a cluster gives
    // only its first character.
    std::u32string text;
    std::vector<Place> places;
    std::optional<std::size_t> clicked;
    for (std::size_t index = first; index <= last; ++index) {
        const auto& cells = line(index).cells;
        for (int cellColumn = 0; cellColumn < static_cast<int>(cells.size()); ++cellColumn) {
            const auto& cell = cells[static_cast<std::size_t>(cellColumn)];
            if (cell.width == 0) {
                // A click on the right half of a wide character means the character before it.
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
    // Scrollback lines are stored without their blank end, so a click there hits no cell.
    if (!clicked) {
        return std::nullopt;
    }
    // A link the program set wins over a URL found in the text. It reaches as far as neighbouring
    // cells have the same number, over soft wraps too.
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
        // Ranges exclude their end but a hit includes it: a URL over places 4 to 23 comes as 4 and
        // 24, so places[end - 1] is its last cell.
        if (*clicked >= begin && *clicked < end) {
            std::u32string url = text.substr(begin, end - begin);
            return TerminalLinkHit{terminalUtf8::encode(url), {}, false, places[begin].line, places[begin].column,
                                   places[end - 1].line, places[end - 1].column};
        }
    }
    return std::nullopt;
}

void TerminalEmulator::sendKey(const TerminalKeyPress& press) {
    // The enhanced form is tried first and is the one way a key release is sent; without it a
    // release types nothing.
    if (const auto enhanced = terminalKeyboard::enhancedBytes(press, keyboardEnhancementFlags())) {
        output_ += *enhanced;
        flushOutput();
        return;
    }
    if (press.type == TerminalKeyEventType::release) {
        return;
    }
    if (const auto* key = std::get_if<TerminalKey>(&press.key)) {
        // The cast needs TerminalKey to have the numbers of VTermKey.
        vterm_keyboard_key(vterm_, static_cast<VTermKey>(*key), libraryModifiers(press.modifiers));
        flushOutput();
        return;
    }
    const char32_t character = std::get<char32_t>(press.key);
    const auto& modifiers = press.modifiers;
    if (!modifiers.alt && !modifiers.control) {
        output_ += press.text.empty() ? terminalUtf8::encode(std::u32string(1, character)) : press.text;
    } else if (modifiers.control && controlCharacter(character)) {
        // Control with Alt and c sends ESC and then byte 3.
        if (modifiers.alt) {
            output_ += '\x1b';
        }
        output_ += *controlCharacter(character);
    } else if (!modifiers.control) {
        // Alt types ESC before what the key types with the other modifiers (Shift+Alt+a: ESC A).
        const auto typed = terminalUtf8::decode(press.text);
        const char32_t base = typed.size() == 1 ? typed.front() : character;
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
    std::string text(utf8);
    for (const std::string_view bracket : {std::string_view("\x1b[200~"), std::string_view("\x1b[201~")}) {
        for (std::size_t found = text.find(bracket); found != std::string::npos; found = text.find(bracket, found)) {
            text.erase(found, bracket.size());
        }
    }
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Lines end in a carriage return, as the Return key types: a CR LF pair loses its CR here
        // and its LF becomes CR below, a lone LF becomes CR, and a lone CR stays.
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') {
            continue;
        }
        normalised += text[index] == '\n' ? '\r' : text[index];
    }
    // The library writes the brackets into output_ itself, and only in bracketed mode, so the text
    // must be added between the two calls.
    vterm_keyboard_start_paste(vterm_);
    output_ += normalised;
    vterm_keyboard_end_paste(vterm_);
    flushOutput();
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
    // The library reports the button at the position of the last mouseMove, so that has to be
    // called first.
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
            // Scrollback lines can be shorter than the screen; the columns they lack count as
            // blank cells, so widths has columns_ entries.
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
    // The end is exclusive: on one line, columns 2 to 5 give the cells 2, 3 and 4. An empty or
    // reversed range, or a start past the last line, gives an empty string.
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
        // written marks the end of the last cell with a character. A wide character that does not
        // fit the last column wraps and leaves that cell unwritten; cutting back to written joins
        // the two rows without a false space.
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
        // Blanks at the right edge are filling and are cut; a selection that ends before the edge
        // keeps its spaces.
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
    // The list keeps only a weak pointer; the returned observation owns the observer, and dropping
    // it ends the observing.
    auto shared = std::make_shared<TerminalOscObserver>(std::move(observer));
    oscObservers_.push_back(shared);
    return TerminalOscObservation(std::move(shared));
}

TerminalCell TerminalEmulator::blankCell() const {
    TerminalCell cell;
    // An erased cell takes the pen's background but none of its other attributes.
    cell.background = pen_.background;
    return cell;
}

std::vector<TerminalLine> TerminalEmulator::blankScreen(int columns, int rows) const {
    TerminalLine line;
    line.cells.assign(static_cast<std::size_t>(columns), TerminalCell{});
    return std::vector<TerminalLine>(static_cast<std::size_t>(rows), line);
}

void TerminalEmulator::pushToScrollback(const TerminalLine& source) {
    if (scrollbackLimit_ == 0) {
        // With no scrollback the line still counts as dropped, so line numbers built on
        // droppedLines_ stay right.
        ++droppedLines_;
        return;
    }
    std::size_t length = source.cells.size();
    // Cutting the blank end saves memory; resizeScreens gives a line its width back when it
    // returns to the screen.
    while (length > 0 && isDefaultBlank(source.cells[length - 1])) {
        --length;
    }
    TerminalLine kept;
    // A full scrollback gives its oldest line's storage to the new one, unless that storage is
    // much larger than the new line needs.
    if (scrollback_.size() >= scrollbackLimit_) {
        kept = std::move(scrollback_.front());
        scrollback_.pop_front();
        ++droppedLines_;
        // For 10 cells, storage for more than 36 is let go, so a very wide line does not pass its
        // memory on to short ones.
        if (kept.cells.capacity() > 2 * length + 16) {
            kept.cells = {};
        }
    }
    kept.cells.assign(source.cells.begin(), source.cells.begin() + static_cast<std::ptrdiff_t>(length));
    kept.continuesPrevious = source.continuesPrevious;
    scrollback_.push_back(std::move(kept));
    trimScrollback();
}

void TerminalEmulator::trimScrollback() {
    while (scrollback_.size() > scrollbackLimit_) {
        scrollback_.pop_front();
        ++droppedLines_;
    }
}

char32_t TerminalEmulator::characterOf(const std::uint32_t* characters) {
    // A lone character is stored as it is. Two or more are looked up as a cluster, and the cell
    // gets clusterBase plus its number, so equal clusters share one entry.
    if (characters[0] == 0 || characters[1] == 0) {
        return characters[0];
    }
    std::u32string cluster;
    for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && characters[index] != 0; ++index) {
        cluster.push_back(characters[index]);
    }
    if (const auto found = clusterNumbers_.find(cluster); found != clusterNumbers_.end()) {
        return TerminalCell::clusterBase + found->second;
    }
    if (clusters_.size() >= maximumClusters) {
        return characters[0];
    }
    const auto number = static_cast<std::uint32_t>(clusters_.size());
    clusters_.push_back(cluster);
    clusterNumbers_.emplace(std::move(cluster), number);
    return TerminalCell::clusterBase + number;
}

// Writing over one half of a wide character leaves the other half as a blank cell.
void TerminalEmulator::repairWideCharacter(TerminalLine& target, int column) {
    auto& cells = target.cells;
    const auto index = static_cast<std::size_t>(column);
    // This must run before the cell is overwritten, as the widths 2 and 0 are what tell the
    // halves. The right half holds no character, so when the left one goes only its width has to
    // change.
    if (cells[index].width == 0 && index > 0 && cells[index - 1].width == 2) {
        cells[index - 1].character = 0;
        cells[index - 1].width = 1;
    } else if (cells[index].width == 2 && index + 1 < cells.size() && cells[index + 1].width == 0) {
        cells[index + 1].width = 1;
    }
}

void TerminalEmulator::putGlyph(const std::uint32_t* characters, int width, bool isProtected, Position position) {
    if (position.row < 0 || position.row >= rows_ || position.column < 0 || position.column >= columns_) {
        return;
    }
    ++changes_;
    auto& target = screen()[static_cast<std::size_t>(position.row)];
    auto& cells = target.cells;
    const auto column = static_cast<std::size_t>(position.column);
    if (characters[0] != 0 && characters[1] != 0 && position == lastGlyph_ && cells[column].character != 0) {
        // A combining mark joins the glyph just written; the library writes the cell again.
        cells[column].character = characterOf(characters);
        return;
    }
    // A wide character in the last column has no room for its right half and is kept one cell
    // wide.
    const bool wide = width == 2 && column + 1 < cells.size();
    // Both cells about to be covered may belong to older wide characters, and each is mended on
    // its own.
    if (cells[column].width != 1) {
        repairWideCharacter(target, position.column);
    }
    if (wide && cells[column + 1].width != 1) {
        repairWideCharacter(target, position.column + 1);
    }
    // Written in place: building the cell on the stack and copying it costs more than the rest.
    auto& cell = cells[column];
    cell = pen_;
    cell.character = characters[1] == 0 ? characters[0] : characterOf(characters);
    cell.width = static_cast<std::uint8_t>(wide ? 2 : 1);
    if (isProtected) {
        cell.flags |= TerminalCell::protectedCell;
    }
    if (wide) {
        // The right half takes the pen too, so background and link run over both columns.
        auto& secondHalf = cells[column + 1];
        secondHalf = pen_;
        secondHalf.character = 0;
        secondHalf.width = 0;
    }
    if (position.column == 0) {
        // The row continues the one above when the text ended there with no room for this glyph.
        // At 80 columns a full row ends at 80, and 80 + 1 > 80; a wide glyph also wraps from 79,
        // as 79 + 2 > 80.
        target.continuesPrevious = textEnd_ && textEnd_->row + 1 == position.row && textEnd_->column + width > columns_;
    }
    textEnd_ = Position{position.row, position.column + width};
    lastGlyph_ = position;
}

void TerminalEmulator::moveCursor(Position position, bool) {
    ++changes_;
    cursor_.row = position.row;
    cursor_.column = position.column;
    // The library leaves the cursor on the last glyph of a full row until the next one wraps.
    if (textEnd_ && !(position == *textEnd_ || (position == lastGlyph_ && textEnd_->column >= columns_))) {
        // Any other move, such as a carriage return, means the program itself chose where to go
        // on, and the next row must not be joined to this one.
        textEnd_.reset();
    }
}

bool TerminalEmulator::scrollRect(int startRow, int endRow, int startColumn, int endColumn, int downward) {
    if (startColumn != 0 || endColumn != columns_) {
        return false;  // the library moves and erases the part itself
    }
    ++changes_;
    auto& lines = screen();
    const int height = endRow - startRow;
    const int count = std::min(std::abs(downward), height);
    const auto begin = lines.begin() + startRow;
    const auto end = lines.begin() + endRow;
    const TerminalCell blank = blankCell();
    const auto clear = [&](TerminalLine& cleared) {
        std::fill(cleared.cells.begin(), cleared.cells.end(), blank);
        cleared.continuesPrevious = false;
    };
    if (downward > 0) {
        // Lines become history only when they leave the top of the primary screen; a region lower
        // down, or the alternate screen, loses them.
        if (!alternate_ && startRow == 0) {
            for (int index = 0; index < count; ++index) {
                pushToScrollback(lines[static_cast<std::size_t>(index)]);
            }
        }
        if (count == 1) {
            // The common case, a line feed at the bottom, without the general rotation.
            TerminalLine first = std::move(*begin);
            std::move(begin + 1, end, begin);
            *(end - 1) = std::move(first);
        } else {
            std::rotate(begin, begin + count, end);
        }
        std::for_each(end - count, end, clear);
    } else {
        // Scrolling by -2 turns the last two lines of the region into its first two and clears
        // them, so their storage is used again.
        std::rotate(begin, end - count, end);
        std::for_each(begin, begin + count, clear);
    }
    // A wrap at the bottom scrolls before the next glyph comes. On 24 rows, text that ended on row
    // 23 is now on row 22, and the glyph at row 23 still finds it one row above.
    if (textEnd_ && textEnd_->row >= startRow && textEnd_->row < endRow) {
        textEnd_->row -= downward;
        lastGlyph_.row -= downward;
        if (textEnd_->row < startRow || textEnd_->row >= endRow) {
            textEnd_.reset();
        }
    }
    return true;
}

void TerminalEmulator::moveRect(int destinationRow, int destinationColumn, int sourceRow, int sourceColumn, int rows, int columns) {
    ++changes_;
    auto& lines = screen();
    // The block is copied out first, because source and destination may overlap.
    std::vector<std::vector<TerminalCell>> block;
    block.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        const auto& cells = lines[static_cast<std::size_t>(sourceRow + row)].cells;
        block.emplace_back(cells.begin() + sourceColumn, cells.begin() + sourceColumn + columns);
    }
    for (int row = 0; row < rows; ++row) {
        auto& cells = lines[static_cast<std::size_t>(destinationRow + row)].cells;
        std::copy(block[static_cast<std::size_t>(row)].begin(), block[static_cast<std::size_t>(row)].end(), cells.begin() + destinationColumn);
    }
}

void TerminalEmulator::erase(int startRow, int endRow, int startColumn, int endColumn, bool selective) {
    ++changes_;
    auto& lines = screen();
    const TerminalCell blank = blankCell();
    for (int row = startRow; row < endRow; ++row) {
        auto& target = lines[static_cast<std::size_t>(row)];
        auto& cells = target.cells;
        // An edge that cuts a wide character must not leave half of it outside the rectangle: the
        // left half is mended here, the right one after the loop.
        if (startColumn > 0 && startColumn < columns_) {
            repairWideCharacter(target, startColumn);
        }
        for (int column = startColumn; column < endColumn; ++column) {
            auto& cell = cells[static_cast<std::size_t>(column)];
            if (!selective || !cell.has(TerminalCell::protectedCell)) {
                cell = blank;
            }
        }
        if (endColumn < columns_ && cells[static_cast<std::size_t>(endColumn)].width == 0) {
            cells[static_cast<std::size_t>(endColumn)] = blank;
        }
        // A row whose start was erased no longer carries on the line above.
        if (startColumn == 0) {
            target.continuesPrevious = false;
        }
    }
}

void TerminalEmulator::switchScreen(bool alternate) {
    // Asking for the screen already shown must change nothing, or a second request would wipe the
    // alternate screen.
    if (alternate == alternate_) {
        return;
    }
    alternate_ = alternate;
    textEnd_.reset();
    if (alternate) {
        // Each program that takes the alternate screen starts on a clear one with no keyboard
        // flags of an earlier program.
        alternateScreen_ = blankScreen(columns_, rows_);
        alternateKeyboard_.reset();
    }
}

void TerminalEmulator::resizeScreens(int rows, int columns, int& cursorRowDelta) {
    ++changes_;
    const int oldRows = rows_;
    VTermPos cursor;
    vterm_state_get_cursorpos(state_, &cursor);
    if (!alternate_ && rows < oldRows) {
        // Rows below the cursor that hold nothing go first; then lines leave at the top.
        int row = oldRows - 1;
        // From 24 to 20 rows with the cursor on row 23, row stays 23 and 23 + 1 - 20 = 4 lines go
        // to the scrollback, moving the cursor by -4. With the cursor on row 10 and nothing below
        // it, row falls to 19 and none go.
        while (row >= rows && row != cursor.row && isEmptyLine(primaryScreen_[static_cast<std::size_t>(row)])) {
            --row;
        }
        const int pushed = row + 1 - rows;
        if (pushed > 0) {
            for (int index = 0; index < pushed; ++index) {
                pushToScrollback(primaryScreen_[static_cast<std::size_t>(index)]);
            }
            primaryScreen_.erase(primaryScreen_.begin(), primaryScreen_.begin() + pushed);
            cursorRowDelta -= pushed;
        }
    }
    for (auto* lines : {&primaryScreen_, &alternateScreen_}) {
        TerminalLine blankLine;
        blankLine.cells.assign(static_cast<std::size_t>(columns), TerminalCell{});
        lines->resize(static_cast<std::size_t>(rows), blankLine);
        for (auto& resized : *lines) {
            // Lines are cut or filled, not wrapped anew. A wide character whose right half was cut
            // off becomes blank.
            resized.cells.resize(static_cast<std::size_t>(columns));
            if (resized.cells.back().width == 2) {
                resized.cells.back() = TerminalCell{};
            }
        }
    }
    if (!alternate_ && rows > oldRows) {
        // From 20 to 24 rows with 3 lines of scrollback, 3 come back and the cursor moves by 3;
        // one new row stays blank at the bottom. The rotation brings that many of the new rows to
        // the top to receive them.
        const int pulled = std::min(rows - oldRows, static_cast<int>(scrollback_.size()));
        std::rotate(primaryScreen_.begin(), primaryScreen_.end() - pulled, primaryScreen_.end());
        // Filled from the bottom up, as the newest scrollback line belongs next to the screen.
        for (int index = pulled - 1; index >= 0; --index) {
            auto restored = std::move(scrollback_.back());
            scrollback_.pop_back();
            restored.cells.resize(static_cast<std::size_t>(columns));
            primaryScreen_[static_cast<std::size_t>(index)] = std::move(restored);
        }
        cursorRowDelta += pulled;
    }
    columns_ = columns;
    rows_ = rows;
    textEnd_.reset();
}

void TerminalEmulator::flushOutput() {
    if (capturingOutput_ || output_.empty()) {
        return;
    }
    // output_ is emptied before onOutput runs, so a call back into the emulator does not send the
    // same bytes again. With no onOutput they are dropped.
    std::string bytes;
    bytes.swap(output_);
    if (onOutput) {
        onOutput(bytes);
    }
}

void TerminalEmulator::finishInput() {
    flushOutput();
    if (bellRung_) {
        // Each flag is cleared before its callback, so input written from inside the callback does
        // not ring or tell again.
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
    // What waited before goes out first, so the capture holds the body's bytes alone;
    // capturingOutput_ keeps flushOutput from sending them.
    flushOutput();
    capturingOutput_ = true;
    body();
    capturingOutput_ = false;
    std::string captured;
    captured.swap(output_);
    return captured;
}

void TerminalEmulator::passThrough(std::string_view bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
}

void TerminalEmulator::operatingSystemCommand(std::string_view payload) {
    std::size_t digits = 0;
    while (digits < payload.size() && std::isdigit(static_cast<unsigned char>(payload[digits]))) {
        ++digits;
    }
    // Five digits at most keep the number within int, so numberOf below has a value. After the
    // number must come a ";" or the end of the command.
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
    }
    std::erase_if(oscObservers_, [](const auto& observer) { return observer.expired(); });
    // A copy is walked because an observer may add another while it runs; the lock keeps each
    // alive through its own call.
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
    // An empty address ends the link for the text that follows; one longer than the limit does the
    // same instead of being cut.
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
    // Text sent in pieces with the same id and address gets one number, so linkAt can see it as
    // one link. The same address with another id is another link.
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

void TerminalEmulator::interceptedControlSequence(const TerminalControlSequence& sequence) {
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
        // With current flags of 5 the answer is ESC [ ? 5 u; it waits in output_ until
        // finishInput.
        output_ += fmt::format("\x1b[?{}u", stack.current());
        break;
    default:
        break;
    }
}

void TerminalEmulator::passedSequence(const TerminalControlSequence* sequence, char escape) {
    // Without a sequence it was a plain escape: ESC c resets, ESC 7 saves and ESC 8 restores. The
    // library does this for its own pen, and faint has to follow it.
    if (sequence == nullptr) {
        if (escape == 'c') {
            resetOwnState();
        } else if (escape == '7') {
            savedFaint_ = pen_.has(TerminalCell::faint);
        } else if (escape == '8') {
            pen_.flags = static_cast<std::uint16_t>(savedFaint_ ? (pen_.flags | TerminalCell::faint) : (pen_.flags & ~TerminalCell::faint));
        }
        return;
    }
    switch (sequence->final) {
    case 'm':
        applySelectGraphicRendition(sequence->parameters);
        break;
    case 'J':
        // The saved lines are kept by the emulator and not by the library, so they are cleared
        // here.
        if (sequence->parameters == "3") {
            clearScrollback();
        }
        break;
    case 'p':
        pen_.flags = static_cast<std::uint16_t>(pen_.flags & ~TerminalCell::faint);
        break;
    default:
        break;
    }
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
        // An empty parameter counts as 0, so CSI m turns faint off. A part with ":" carries its
        // sub-parameters itself and becomes -1, which matches nothing below.
        const int value = part.find(':') != std::string_view::npos ? -1 : part.empty() ? 0 : numberOf(part).value_or(-1);
        if (skip > 0) {
            --skip;
        } else if (colour) {
            // In "38;2;10;20;30;2" the first 2 sets skip to 3, so 10, 20 and 30 pass and the last
            // 2 is faint. In "38;5;2" skip is 1 and the 2 is a colour.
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
    // Faint and the link are what initpen keeps over a reset of the library, so a full reset has
    // to clear them here.
    pen_.flags = static_cast<std::uint16_t>(pen_.flags & ~TerminalCell::faint);
    pen_.link = 0;
    savedFaint_ = false;
    primaryKeyboard_.reset();
    alternateKeyboard_.reset();
    textEnd_.reset();
}

}  // namespace kestrow
