#include "KestrowTerminal/TerminalEmulator.h"

#include <vterm.h>

#include <algorithm>
#include <charconv>

namespace kestrow {

namespace {

TerminalColor colorOf(const VTermColor& color, bool foreground) {
    if ((foreground && VTERM_COLOR_IS_DEFAULT_FG(&color)) || (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&color))) {
        return TerminalColor::standard();
    }
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        return TerminalColor::indexed(color.indexed.idx);
    }
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}


constexpr std::size_t maximumClusters = 1 << 20;

bool isEmptyLine(const TerminalLine& line) {
    return std::all_of(line.cells.begin(), line.cells.end(), [](const TerminalCell& cell) { return cell.character == 0; });
}

}  // namespace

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
        of(user).resizeScreens(rows, columns, delta->row);
        return 1;
    }
    static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
    static void output(const char* bytes, std::size_t length, void* user) { of(user).output_.append(bytes, length); }

    static const VTermStateCallbacks state;
};

const VTermStateCallbacks TerminalLibraryCallbacks::state = {
    &TerminalLibraryCallbacks::putglyph,    &TerminalLibraryCallbacks::movecursor, &TerminalLibraryCallbacks::scrollrect,
    &TerminalLibraryCallbacks::moverect,    &TerminalLibraryCallbacks::erase,      &TerminalLibraryCallbacks::initpen,
    &TerminalLibraryCallbacks::setpenattr,  &TerminalLibraryCallbacks::settermprop, &TerminalLibraryCallbacks::bell,
    &TerminalLibraryCallbacks::resize,      &TerminalLibraryCallbacks::setlineinfo,
};

TerminalEmulator::TerminalEmulator(int columns, int rows, std::size_t scrollbackLimit)
    : columns_(std::max(1, columns)), rows_(std::max(1, rows)), scrollbackLimit_(scrollbackLimit) {
    primaryScreen_ = blankScreen(columns_, rows_);
    alternateScreen_ = blankScreen(columns_, rows_);
    vterm_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &TerminalLibraryCallbacks::output, this);
    state_ = vterm_obtain_state(vterm_);
    vterm_state_set_callbacks(state_, &TerminalLibraryCallbacks::state, this);
    vterm_state_reset(state_, 1);
    output_.clear();
}

TerminalEmulator::~TerminalEmulator() {
    vterm_free(vterm_);
}


TerminalCell TerminalEmulator::blankCell() const {
    TerminalCell cell;
    cell.background = pen_.background;
    return cell;
}

TerminalRows TerminalEmulator::blankScreen(int columns, int rows) {
    TerminalLine line;
    line.cells.assign(static_cast<std::size_t>(columns), TerminalCell{});
    line.blankFrom = 0;
    return TerminalRows(rows, line);
}

// A code point the library may hand over that no cell can hold (a surrogate, beyond U+10FFFF,
// or, as a cluster handle would be read, at or above 0x80000000).
static bool isInvalidCodePoint(std::uint32_t codePoint) {
    return codePoint >= 0xD800 && (codePoint < 0xE000 || codePoint >= 0x110000);
}

bool TerminalEmulator::startsWith(const TerminalCell& cell, std::uint32_t character) const {
    const char32_t first = cell.isCluster() ? clusters_[cell.character - TerminalCell::clusterBase].front() : cell.character;
    return first != 0 && first == (isInvalidCodePoint(character) ? U'\uFFFD' : character);
}

static_assert(VTERM_MAX_CHARS_PER_CELL <= TerminalEmulator::maximumClusterLength);

char32_t TerminalEmulator::characterOf(const std::uint32_t* characters) {
    if (characters[0] == 0 || characters[1] == 0) {
        return isInvalidCodePoint(characters[0]) ? U'\uFFFD' : characters[0];
    }
    char32_t cluster[VTERM_MAX_CHARS_PER_CELL];
    std::size_t size = 0;
    for (; size < VTERM_MAX_CHARS_PER_CELL && characters[size] != 0; ++size) {
        cluster[size] = isInvalidCodePoint(characters[size]) ? U'\uFFFD' : characters[size];
    }
    return clusterOf(std::u32string_view(cluster, size));
}

char32_t TerminalEmulator::clusterOf(std::u32string_view cluster) {
    if (cluster.size() == 1) {
        return cluster.front();
    }
    // Text with marks repeats a few clusters cell after cell: the last ones are found without
    // building a key (a handle, once given, stands for its cluster for good).
    auto& recent = recentClusters_[(cluster[0] * 31 + cluster[1] * 7 + cluster.size()) % recentClusters_.size()];
    // Compared by hand: the clusters are short, a call to compare them costs more than they do.
    if (recent.size == cluster.size()) {
        std::size_t same = 0;
        while (same < cluster.size() && cluster[same] == recent.characters[same]) ++same;
        if (same == cluster.size()) return recent.handle;
    }
    std::u32string key(cluster);
    char32_t handle = 0;
    if (const auto found = clusterNumbers_.find(key); found != clusterNumbers_.end()) {
        handle = TerminalCell::clusterBase + found->second;
    } else if (clusters_.size() >= maximumClusters) {
        return cluster.front();
    } else {
        const auto number = static_cast<std::uint32_t>(clusters_.size());
        clusters_.push_back(key);
        clusterNumbers_.emplace(std::move(key), number);
        handle = TerminalCell::clusterBase + number;
    }
    if (cluster.size() <= maximumClusterLength) {
        std::copy(cluster.begin(), cluster.end(), recent.characters.begin());
        recent.size = static_cast<std::uint8_t>(cluster.size());
        recent.handle = handle;
    }
    return handle;
}

void TerminalEmulator::repairWideCharacters(TerminalLine& target, int from, int to) {
    auto& cells = target.cells;
    const int size = static_cast<int>(cells.size());
    for (int column = std::max(0, from); column < std::min(size, to); ++column) {
        auto& cell = cells[static_cast<std::size_t>(column)];
        if (cell.width == 2 && (column + 1 >= size || cells[static_cast<std::size_t>(column) + 1].width != 0)) {
            cell.character = 0;
            cell.width = 1;
        } else if (cell.width == 0 && (column == 0 || cells[static_cast<std::size_t>(column) - 1].width != 2)) {
            cell.width = 1;
        }
    }
}

void TerminalEmulator::putGlyph(const std::uint32_t* characters, int width, bool isProtected, Position position) {
    if (position.row < 0 || position.row >= rows_ || position.column < 0 || position.column >= columns_) {
        lastGlyphWidth_ = width;
        mayBePhantom_ = true;
        return;
    }
    // The last column of a double-width line is half way across the screen. The library's wrap
    // stays pending there when the line turns single width again (ESC # 5, or DECLRMM, which
    // resets every line), so the next character still goes to the next line.
    if (position.column + width >= textWidthOfRow(position.row)) {
        mayBePhantom_ = true;
    }
    ++changes_;
    auto& target = screen()[position.row];
    auto& cells = target.cells;
    const auto column = static_cast<std::size_t>(position.column);
    // The library tells the cursor's move after the text it was given, so here the cursor is
    // where that text began. It writes the last glyph again only for a mark that came after it,
    // with the cursor where that glyph left it, right after it. Anywhere else the glyph is new,
    // whatever it holds: with the cursor on the glyph's cell (its wrap undone by a resize, or
    // moved back), or moved before the margin where the same character wraps onto that cell again.
    const bool cursorAfterGlyph = cursor_.row == position.row && cursor_.column == position.column + lastGlyphWidth_;
    if (characters[0] != 0 && characters[1] != 0 && position == lastGlyph_ && cursorAfterGlyph &&
        startsWith(cells[column], characters[0])) {
        // A combining mark joins the glyph just written; the library writes the cell again. A
        // glyph of another character on the same cell is new: it follows a lone mark, which
        // took no column.
        cells[column].character = marksJoinedHere_.empty() ? characterOf(characters) : withMarksJoinedHere(cells[column], characters);
        lastGlyphWidth_ = width;
        return;
    }
    const bool wide = width == 2 && column + 1 < cells.size();
    if (cells[column].width != 1) {
        TerminalRows::repairWideCharacter(target, position.column);
    }
    if (wide && cells[column + 1].width != 1) {
        TerminalRows::repairWideCharacter(target, position.column + 1);
    }
    // Written in place: building the cell on the stack and copying it costs more than the rest.
    auto& cell = cells[column];
    cell = pen_;
    // Below the surrogates every code point is valid: the rest goes the long way, which checks.
    cell.character = characters[1] == 0 && characters[0] < 0xD800 ? characters[0] : characterOf(characters);
    cell.width = static_cast<std::uint8_t>(wide ? 2 : 1);
    if (isProtected) {
        cell.flags |= TerminalCell::protectedCell;
    }
    if (wide) {
        auto& secondHalf = cells[column + 1];
        secondHalf = pen_;
        secondHalf.character = 0;
        secondHalf.width = 0;
    }
    target.blankFrom = std::max(target.blankFrom, column + (wide ? 2u : 1u));
    if (position.column == 0) {
        target.continuesPrevious = textEnd_ && textEnd_->row + 1 == position.row && textEnd_->column + width > columns_;
    }
    textEnd_ = Position{position.row, position.column + width};
    lastGlyph_ = position;
    lastGlyphWidth_ = width;
    marksJoinedHere_ = marksOfRepeatedGlyph_;
    if (!marksOfRepeatedGlyph_.empty()) {
        cell.character = withMarksOfRepeatedGlyph(characters);
    }
}

// A glyph REP repeats: the repeated cell's glyph while it still holds the library's copy and the
// marks joined here (erased or written over, the library's copy, then those marks).
char32_t TerminalEmulator::withMarksOfRepeatedGlyph(const std::uint32_t* characters) {
    std::u32string joined;
    for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && characters[index] != 0; ++index) {
        joined.push_back(isInvalidCodePoint(characters[index]) ? U'\uFFFD' : characters[index]);
    }
    for (const char32_t mark : marksOfRepeatedGlyph_) {
        if (joined.size() < VTERM_MAX_CHARS_PER_CELL) {
            joined.push_back(mark);
        }
    }
    const bool cellHoldsThem = repeatedGlyph_.size() == joined.size() && repeatedGlyph_.front() == joined.front() &&
                               std::is_permutation(joined.begin(), joined.end(), repeatedGlyph_.begin());
    return clusterOf(cellHoldsThem ? repeatedGlyph_ : joined);
}

// The glyph as the library writes it again, with the marks joined here after the ones it knows.
char32_t TerminalEmulator::withMarksJoinedHere(const TerminalCell& cell, const std::uint32_t* characters) {
    std::u32string joined = cellCharacters(cell);
    std::size_t known = joined.size() - std::min(joined.size(), marksJoinedHere_.size());
    for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && characters[index] != 0; ++index) {
        if (static_cast<std::size_t>(index) >= known && joined.size() < VTERM_MAX_CHARS_PER_CELL) {
            joined.push_back(isInvalidCodePoint(characters[index]) ? U'\uFFFD' : characters[index]);
        }
    }
    return clusterOf(joined);
}

// DECALN as the library runs it, a glyph "E" in the pen on every column of every row, each as
// putGlyph would write it, without a call from the library for each: output made of nothing else
// took the library and putGlyph about 25 s a megabyte. Each row's cells are written only once
// something looks at them (TerminalRows::fillLater), so alignment tests with a character between
// them cost a row each, not the screen, and an erase over a row drops its fill unwritten. The
// glyphs are protected when the library would write text protected.
void TerminalEmulator::alignmentTest() {
    tookOut();
    if (repeatsLastAlignment()) {
        return;
    }
    TerminalCell glyph = pen_;
    glyph.character = U'E';
    glyph.width = 1;
    if (protection_) {
        glyph.flags |= TerminalCell::protectedCell;
    }
    auto& lines = screen();
    std::optional<Position> end = textEnd_;
    bool filled = false;
    for (int row = 0; row < rows_; ++row) {
        const int width = std::min(textWidthOfRow(row), columns_);
        if (width <= 0) {
            continue;
        }
        const bool continues = end && end->row + 1 == row && end->column + 1 > columns_;
        lines.fillLater(row, glyph, width, continues);
        changes_ += static_cast<std::uint64_t>(width);
        mayBePhantom_ = mayBePhantom_ || width >= columns_;
        end = Position{row, width};
        filled = true;
    }
    if (filled) {
        textEnd_ = end;
        lastGlyph_ = Position{end->row, end->column - 1};
        lastGlyphWidth_ = 1;
        marksJoinedHere_.clear();
    }
    keepLinesSingleWidthInOneColumn();
    // The next test gives the same screen only once the first row no longer continues a line of
    // the text before this one: from the second test in a row on.
    if (rows_ > 0 && !lines.continuesPrevious(0) && marksJoinedHere_.empty()) {
        lastAlignment_ = alignmentStampNow();
        lastAlignmentWidths_.resize(static_cast<std::size_t>(rows_));
        for (int row = 0; row < rows_; ++row) lastAlignmentWidths_[static_cast<std::size_t>(row)] = textWidthOfRow(row);
    } else {
        lastAlignment_.reset();
    }
}

TerminalEmulator::AlignmentStamp TerminalEmulator::alignmentStampNow() const {
    return {changes_, pen_, protection_, alternate_, rows_, columns_, textEnd_, lastGlyph_, lastGlyphWidth_, mayBePhantom_};
}

bool TerminalEmulator::repeatsLastAlignment() const {
    if (!lastAlignment_ || !(*lastAlignment_ == alignmentStampNow())) {
        return false;
    }
    for (int row = 0; row < rows_; ++row) {
        if (lastAlignmentWidths_[static_cast<std::size_t>(row)] != textWidthOfRow(row)) {
            return false;
        }
    }
    return true;
}

void TerminalEmulator::moveCursor(Position position, bool) {
    ++changes_;
    ++cursorMoves_;
    cursor_.row = position.row;
    cursor_.column = position.column;
    // Every move but the one after text leaves the library's wrap pending no more; after text
    // the cursor stands on the glyph only when a wrap is pending.
    if (!(position == lastGlyph_)) {
        mayBePhantom_ = false;
    }
    // The library leaves the cursor on the last glyph of a full row until the next one wraps.
    // Anywhere else the next glyph goes where the cursor went, unless it does not fit there and
    // wraps, as a wide character before the margin does (tmux marks that line wrapped too).
    if (!textEnd_ || !(position == lastGlyph_ && textEnd_->column >= textWidthOfRow(textEnd_->row))) {
        textEnd_ = position;
    }
}

int TerminalEmulator::textWidthOfRow(int row) const {
    if (row < 0 || row >= rows_) {
        return columns_;
    }
    return vterm_state_get_lineinfo(state_, row)->doublewidth ? columns_ / 2 : columns_;
}

bool TerminalEmulator::mayWriteTextDirectly() const {
    return writesTextDirectly_ && !textModes_.any() && !mayBePhantom_ && margins_.left == 0 && margins_.right == -1;
}

std::optional<TerminalEmulator::Position> TerminalEmulator::directWritePosition() const {
    if (!mayWriteTextDirectly()) {
        return std::nullopt;
    }
    VTermPos position;
    vterm_state_get_cursorpos(state_, &position);
    if (position.row < 0 || position.row >= rows_ || position.col < 0 || position.col >= columns_) {
        return std::nullopt;
    }
    if (const VTermLineInfo* info = vterm_state_get_lineinfo(state_, position.row); info->doublewidth || info->doubleheight) {
        return std::nullopt;
    }
    return Position{position.row, position.col};
}

void TerminalEmulator::wroteDirectly(TerminalLine& target, Position position, int end, int lastWidth) {
    const int first = position.column;
    target.blankFrom = std::max(target.blankFrom, static_cast<std::size_t>(end));
    ++changes_;
    if (first == 0) {
        target.continuesPrevious = textEnd_ && textEnd_->row + 1 == position.row && textEnd_->column + 1 > columns_;
    }
    textEnd_ = Position{position.row, end};
    lastGlyph_ = Position{position.row, end - lastWidth};
    marksJoinedHere_.clear();
    lastGlyphWidth_ = lastWidth;
    // The library's cursor goes where its own writing would have left it.
    char move[16] = "\x1b[";
    char* moveEnd = std::to_chars(move + 2, move + sizeof(move) - 1, end - first).ptr;
    *moveEnd++ = 'C';
    feedLibrary(std::string_view(move, static_cast<std::size_t>(moveEnd - move)));
}

std::size_t TerminalEmulator::writeAsciiRun(std::string_view run) {
    const std::optional<Position> start = directWritePosition();
    if (!start) {
        return 0;
    }
    const Position position = *start;
    const auto count = static_cast<int>(std::min(run.size() - 1, static_cast<std::size_t>(columns_ - 1 - position.column)));
    if (count <= 0) {
        return 0;
    }
    auto& target = screen()[position.row];
    auto& cells = target.cells;
    const int first = position.column;
    const int last = first + count - 1;
    // Only the run's ends can cut a wide character; inside it every cell is written.
    if (cells[static_cast<std::size_t>(first)].width != 1) {
        TerminalRows::repairWideCharacter(target, first);
    }
    if (cells[static_cast<std::size_t>(last)].width != 1) {
        TerminalRows::repairWideCharacter(target, last);
    }
    // The cells first, copied from one made in place, then their characters: a cell changed in
    // a local copy is stored into and read back whole by the compiler, a stall per character.
    const auto begin = cells.begin() + first;
    *begin = pen_;
    begin->width = 1;
    const TerminalCell written = *begin;
    std::fill(begin + 1, begin + count, written);
    for (int index = 0; index < count; ++index) {
        begin[index].character = static_cast<char32_t>(run[static_cast<std::size_t>(index)]);
    }
    wroteDirectly(target, position, first + count, 1);
    return static_cast<std::size_t>(count);
}

std::size_t TerminalEmulator::writeTextRun(std::string_view run, const TerminalTextFilter::Decoded* decoded) {
    const std::optional<Position> start = directWritePosition();
    if (!start) {
        return 0;
    }
    const Position position = *start;
    auto& target = screen()[position.row];
    auto& cells = target.cells;
    const int first = position.column;
    // Every character but the last, none reaching the last column (the library's to wrap at),
    // each with the marks after it, as many as a cell holds (the library drops the rest).
    int column = first;
    int lastWidth = 0;
    std::size_t used = 0;
    char32_t cluster[VTERM_MAX_CHARS_PER_CELL];
    while (used < run.size()) {
        // The run's ASCII is printable, one column each.
        const bool ascii = static_cast<unsigned char>(run[used]) < 0x80;
        const char32_t codePoint = ascii ? static_cast<char32_t>(run[used]) : decoded[used].codePoint();
        const int width = ascii ? 1 : decoded[used].plainWidth();
        std::size_t length = ascii ? 1 : TerminalTextFilter::characterLength(run[used]);
        std::size_t size = 1;
        while (used + length < run.size() && static_cast<unsigned char>(run[used + length]) >= 0x80) {
            const auto& mark = decoded[used + length];
            if (mark.plainWidth() != 0) {
                break;
            }
            if (size < VTERM_MAX_CHARS_PER_CELL) {
                cluster[size++] = mark.codePoint();
            }
            length += TerminalTextFilter::characterLength(run[used + length]);
        }
        if (used + length >= run.size()) {
            break;
        }
        if (column + width > columns_ - 1) {
            break;
        }
        // A wide character cut by this one loses its other half, as putGlyph does it.
        const auto at = static_cast<std::size_t>(column);
        if (cells[at].width != 1) {
            TerminalRows::repairWideCharacter(target, column);
        }
        if (width == 2 && cells[at + 1].width != 1) {
            TerminalRows::repairWideCharacter(target, column + 1);
        }
        // Each cell copied from the pen, then changed in place: a copy of the pen changed on the
        // stack is stored into and read back whole by the compiler, a stall per character.
        cells[at] = pen_;
        if (size == 1) {
            cells[at].character = codePoint;
        } else {
            cluster[0] = codePoint;
            cells[at].character = clusterOf(std::u32string_view(cluster, size));
        }
        cells[at].width = static_cast<std::uint8_t>(width);
        if (width == 2) {
            cells[at + 1] = pen_;
            cells[at + 1].character = 0;
            cells[at + 1].width = 0;
        }
        column += width;
        lastWidth = width;
        used += length;
    }
    if (column == first) {
        return 0;
    }
    wroteDirectly(target, position, column, lastWidth);
    return used;
}

bool TerminalEmulator::scrollRect(int startRow, int endRow, int startColumn, int endColumn, int downward) {
    if (startColumn != 0 || endColumn != columns_) {
        return false;  // the library moves and erases the part itself
    }
    startRow = std::max(0, startRow);
    endRow = std::min(rows_, endRow);
    if (startRow >= endRow) {
        return true;
    }
    ++changes_;
    auto& lines = screen();
    const int height = endRow - startRow;
    const int count = std::min(std::abs(downward), height);
    const TerminalCell blank = blankCell();
    const bool blankIsDefault = blank == TerminalCell{};
    const auto clear = [&](TerminalLine& cleared) {
        auto& cells = cleared.cells;
        if (blankIsDefault) {
            // Past its bound the line is blank already.
            std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(std::min(cleared.blankFrom, cells.size())), blank);
            cleared.blankFrom = 0;
        } else {
            std::fill(cells.begin(), cells.end(), blank);
            cleared.blankFrom = cells.size();
        }
        cleared.continuesPrevious = false;
    };
    if (downward > 0) {
        if (!alternate_ && startRow == 0) {
            for (int index = 0; index < count; ++index) {
                pushToScrollback(lines[index]);
            }
        }
        // A line feed at the bottom of the whole screen only moves where the ring starts.
        lines.rotate(startRow, endRow, count);
        for (int row = endRow - count; row < endRow; ++row) {
            clear(lines.overwritten(row, 0, columns_));
        }
    } else {
        lines.rotate(startRow, endRow, -count);
        for (int row = startRow; row < startRow + count; ++row) {
            clear(lines.overwritten(row, 0, columns_));
        }
    }
    if (textEnd_ && textEnd_->row >= startRow && textEnd_->row < endRow) {
        textEnd_->row -= downward;
        lastGlyph_.row -= downward;
        if (textEnd_->row < startRow || textEnd_->row >= endRow) {
            textEnd_.reset();
        }
    }
    return true;
}

// The library's rectangles are checked: after a resize it has handed over some that reach
// outside the screen.
void TerminalEmulator::moveRect(int destinationRow, int destinationColumn, int sourceRow, int sourceColumn, int rows, int columns) {
    // The part that lies inside the screen at both ends.
    const int firstRow = std::max({0, -destinationRow, -sourceRow});
    const int lastRow = std::min({rows, rows_ - destinationRow, rows_ - sourceRow});
    const int firstColumn = std::max({0, -destinationColumn, -sourceColumn});
    const int lastColumn = std::min({columns, columns_ - destinationColumn, columns_ - sourceColumn});
    if (firstRow >= lastRow || firstColumn >= lastColumn) {
        return;
    }
    ++changes_;
    auto& lines = screen();
    const auto width = static_cast<std::size_t>(lastColumn - firstColumn);
    std::vector<std::vector<TerminalCell>> block;
    block.reserve(static_cast<std::size_t>(lastRow - firstRow));
    for (int row = firstRow; row < lastRow; ++row) {
        const auto& cells = lines[sourceRow + row].cells;
        const auto begin = cells.begin() + sourceColumn + firstColumn;
        block.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
    }
    for (int row = firstRow; row < lastRow; ++row) {
        auto& target = lines[destinationRow + row];
        const auto& moved = block[static_cast<std::size_t>(row - firstRow)];
        std::copy(moved.begin(), moved.end(), target.cells.begin() + destinationColumn + firstColumn);
        target.blankFrom = std::max(target.blankFrom, static_cast<std::size_t>(destinationColumn + lastColumn));
        // The block's edges may cut wide characters, inside it or beside it.
        const int left = destinationColumn + firstColumn;
        const int right = destinationColumn + lastColumn;
        repairWideCharacters(target, left - 1, left + 1);
        repairWideCharacters(target, right - 1, right + 1);
    }
}

void TerminalEmulator::erase(int startRow, int endRow, int startColumn, int endColumn, bool selective) {
    startRow = std::max(0, startRow);
    endRow = std::min(rows_, endRow);
    startColumn = std::max(0, startColumn);
    endColumn = std::min(columns_, endColumn);
    if (startRow >= endRow || startColumn >= endColumn) {
        return;
    }
    ++changes_;
    auto& lines = screen();
    const TerminalCell blank = blankCell();
    const bool blankIsDefault = blank == TerminalCell{};
    for (int row = startRow; row < endRow; ++row) {
        auto& target = selective ? lines[row] : lines.overwritten(row, startColumn, endColumn);
        auto& cells = target.cells;
        if (!blankIsDefault) {
            target.blankFrom = std::max(target.blankFrom, static_cast<std::size_t>(endColumn));
        }
        if (selective) {
            for (int column = startColumn; column < endColumn; ++column) {
                auto& cell = cells[static_cast<std::size_t>(column)];
                if (!cell.has(TerminalCell::protectedCell)) {
                    cell = blank;
                }
            }
        } else if (blankIsDefault) {
            // Cells from blankFrom on are blank already: clearing a clear screen again (a reset,
            // an erase, the alternate screen) costs a look at each line, not a write of each cell.
            const auto end = std::min(static_cast<std::size_t>(endColumn), target.blankFrom);
            if (static_cast<std::size_t>(startColumn) < end) {
                std::fill(cells.begin() + startColumn, cells.begin() + static_cast<std::ptrdiff_t>(end), blank);
            }
            if (static_cast<std::size_t>(endColumn) >= target.blankFrom) {
                target.blankFrom = std::min(target.blankFrom, static_cast<std::size_t>(startColumn));
            }
        } else {
            std::fill(cells.begin() + startColumn, cells.begin() + endColumn, blank);
        }
        // Wide characters cut at either edge (or, erasing selectively, inside) lose their
        // other half.
        if (selective) {
            repairWideCharacters(target, startColumn - 1, endColumn + 1);
        } else {
            repairWideCharacters(target, startColumn - 1, startColumn);
            repairWideCharacters(target, endColumn, endColumn + 1);
        }
        if (startColumn == 0) {
            target.continuesPrevious = false;
        }
    }
}

void TerminalEmulator::switchScreen(bool alternate) {
    if (alternate == alternate_) {
        return;
    }
    alternate_ = alternate;
    textEnd_.reset();
    mayBePhantom_ = true;
    if (alternate) {
        // Each program that takes the alternate screen starts on a clear one with no keyboard
        // flags of an earlier program.
        alternateScreen_ = blankScreen(columns_, rows_);
        alternateKeyboard_.reset();
    }
}

// Cut or padded to the width, without the first half of a wide character cut off at the end.
void TerminalEmulator::cutToWidth(TerminalLine& line, int columns) {
    line.cells.resize(static_cast<std::size_t>(columns));
    if (line.cells.back().width == 2) {
        line.cells.back() = TerminalCell{};
    }
}

void TerminalEmulator::resizeScreens(int rows, int columns, int& cursorRowDelta) {
    ++changes_;
    const int oldRows = rows_;
    VTermPos cursor;
    vterm_state_get_cursorpos(state_, &cursor);
    // Resizing is rare: the rows are taken out of their rings and put back.
    std::vector<TerminalLine> primary = std::move(primaryScreen_).lines();
    std::vector<TerminalLine> alternateLines = std::move(alternateScreen_).lines();
    if (!alternate_ && rows < oldRows) {
        // Rows below the cursor that hold nothing go first; then lines leave at the top.
        int row = oldRows - 1;
        while (row >= rows && row != cursor.row && isEmptyLine(primary[static_cast<std::size_t>(row)])) {
            --row;
        }
        // The cursor stays on the screen: lines below it that do not fit are cut off instead.
        const int pushed = std::min(row + 1 - rows, cursor.row);
        if (pushed > 0) {
            for (int index = 0; index < pushed; ++index) {
                pushToScrollback(primary[static_cast<std::size_t>(index)]);
            }
            primary.erase(primary.begin(), primary.begin() + pushed);
            cursorRowDelta -= pushed;
        }
    }
    for (auto* lines : {&primary, &alternateLines}) {
        TerminalLine blankLine;
        blankLine.cells.assign(static_cast<std::size_t>(columns), TerminalCell{});
        lines->resize(static_cast<std::size_t>(rows), blankLine);
        for (auto& resized : *lines) {
            cutToWidth(resized, columns);
        }
    }
    if (!alternate_ && rows > oldRows) {
        const int pulled = std::min(rows - oldRows, static_cast<int>(scrollback_.size()));
        std::rotate(primary.begin(), primary.end() - pulled, primary.end());
        for (int index = pulled - 1; index >= 0; --index) {
            auto restored = std::move(scrollback_.back());
            scrollback_.pop_back();
            cutToWidth(restored, columns);
            primary[static_cast<std::size_t>(index)] = std::move(restored);
        }
        cursorRowDelta += pulled;
    }
    primaryScreen_ = TerminalRows(std::move(primary));
    alternateScreen_ = TerminalRows(std::move(alternateLines));
    columns_ = columns;
    rows_ = rows;
    textEnd_.reset();
}

}  // namespace kestrow
