#pragma once

#include "KestrowTerminal/TerminalCell.h"
#include "KestrowTerminal/TerminalKeyboard.h"
#include "KestrowTerminal/TerminalRows.h"
#include "KestrowTerminal/TerminalSequenceScanner.h"
#include "KestrowTerminal/TerminalTextFilter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct VTerm;
struct VTermState;

namespace kestrow {

enum class TerminalCursorShape : std::uint8_t { block, underline, bar };

// Which mouse events the program asked for.
enum class TerminalMouseTracking : std::uint8_t { none, clicks, drags, moves };

struct TerminalCursor {
    int row = 0;
    int column = 0;
    bool visible = true;
    bool blinking = true;
    TerminalCursorShape shape = TerminalCursorShape::block;
    bool operator==(const TerminalCursor&) const = default;
};

// One visible line as text: one character per cell that starts a character (the second half
// of a wide character has none, a blank cell gives a space, trailing blanks are left out), the
// width of every cell (2 and 0 for the halves of a wide character), and whether the line
// continues the one above it after a soft wrap.
struct TerminalSnapshotLine {
    int row = 0;
    std::string text;
    bool continuesPrevious = false;
    std::vector<int> widths;
    bool operator==(const TerminalSnapshotLine&) const = default;
};

struct TerminalSnapshot {
    int columns = 0;
    int rows = 0;
    std::vector<TerminalSnapshotLine> lines;
};

// A place between cells: a line of TerminalEmulator::line and a column.
struct TerminalPoint {
    std::size_t line = 0;
    int column = 0;
    auto operator<=>(const TerminalPoint&) const = default;
};

// An OSC 8 hyperlink: its target and the "id" parameter, which ties together the pieces of one
// link drawn in several places.
struct TerminalHyperlink {
    std::string uri;
    std::string id;
    std::map<std::string, std::string> parameters;
};

// A link under a cell: an OSC 8 hyperlink, or a URL found in the text of the line.
struct TerminalLinkHit {
    std::string link;
    std::map<std::string, std::string> parameters;
    bool isHyperlink = false;
    // Where it stands: from (firstLine, firstColumn) to (lastLine, lastColumn), inclusive.
    std::size_t firstLine = 0;
    int firstColumn = 0;
    std::size_t lastLine = 0;
    int lastColumn = 0;
};

using TerminalOscObserver = std::function<void(int number, std::span<const std::uint8_t> payload)>;

// Keeps an OSC observer registered; dropping it ends the observation.
class TerminalOscObservation {
public:
    TerminalOscObservation() = default;
    explicit TerminalOscObservation(std::shared_ptr<TerminalOscObserver> observer) : observer_(std::move(observer)) {}
    bool isActive() const { return observer_ != nullptr; }

private:
    std::shared_ptr<TerminalOscObserver> observer_;
};

// A terminal without a display: the program's output goes in, the screen comes out as cells,
// and keys, pastes, focus and mouse events come out as the bytes the program expects. Parsing
// and the keyboard encodings are libvterm's; the screen, its scrollback with soft-wrap flags,
// the alternate screen, faint text, hyperlinks, OSC sequences and the keyboard-enhancement
// flags are kept here. Not thread-safe: one thread (the UI's main thread) uses it.
class TerminalEmulator : private TerminalSequenceHandler {
public:
    // The most code points a cell holds (a base and its marks), as the library keeps them.
    static constexpr std::size_t maximumClusterLength = 6;

    explicit TerminalEmulator(int columns = 80, int rows = 24, std::size_t scrollbackLimit = 10000);
    ~TerminalEmulator() override;
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    // Program output.
    void write(std::string_view bytes);
    void write(std::span<const std::uint8_t> bytes);
    // Runs of plain text are written into their rows here, which gives the screen the library
    // would give, faster; off, every character goes through the library (the path the direct
    // writes are checked against).
    void setWritesTextDirectly(bool on) { writesTextDirectly_ = on; }

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // At least 1 × 1. Lines keep their cells, cut or padded, without being wrapped again at
    // the new width (libvterm's way); fewer rows move lines at the top into the scrollback,
    // more rows take them back from it.
    void resize(int columns, int rows);

    // All lines: the kept scrollback, oldest first, then the screen's rows.
    std::size_t lineCount() const { return scrollback_.size() + static_cast<std::size_t>(rows_); }
    const TerminalLine& line(std::size_t index) const;
    const TerminalLine& screenLine(int row) const { return screen().at(row); }
    std::size_t scrollbackCount() const { return scrollback_.size(); }
    // Lines that left the top of the scrollback since the start: line(i) is line number
    // droppedLineCount() + i of everything the terminal has shown.
    std::uint64_t droppedLineCount() const { return droppedLines_; }
    std::size_t scrollbackLimit() const { return scrollbackLimit_; }
    void setScrollbackLimit(std::size_t lines);
    void clearScrollback();

    // The cell's code points (base and combining marks), empty for a cell never written.
    std::u32string cellCharacters(const TerminalCell& cell) const;
    // The same in UTF-8, a space for an empty cell.
    std::string cellText(const TerminalCell& cell) const;

    TerminalCursor cursor() const { return cursor_; }
    bool isAlternateScreen() const { return alternate_; }
    bool isReverseVideo() const { return reverseVideo_; }
    const std::string& title() const { return title_; }
    TerminalMouseTracking mouseTracking() const { return mouseTracking_; }
    bool isBracketedPasteEnabled();
    bool isFocusReportingEnabled();
    // The current screen's keyboard-enhancement flags (see keyboardEnhancement).
    std::uint8_t keyboardEnhancementFlags() const;
    // Counts every change of what the screen shows, so a view can tell whether to repaint.
    std::uint64_t changeCount() const { return changes_; }
    // The same without the cursor's moves: while it stands still, only the cursor moved and a view
    // repaints just the rows it left and entered.
    std::uint64_t contentChangeCount() const { return changes_ - cursorMoves_; }

    const TerminalHyperlink* hyperlink(std::uint32_t number) const;
    // The link at a cell of line(lineIndex), if any.
    std::optional<TerminalLinkHit> linkAt(std::size_t lineIndex, int column) const;

    // User input, turned into bytes for the program (onOutput).
    void sendKey(const TerminalKeyPress& press);
    void sendText(std::string_view utf8);
    // Bracketed when the program asked for it; line breaks become carriage returns, and the
    // bracket sequences themselves are taken out of the text so a paste cannot end early.
    void paste(std::string_view utf8);
    // What a paste of the text sends between its brackets.
    static std::string pastedText(std::string_view utf8);
    void focusChanged(bool focused);
    void mouseMove(int row, int column, TerminalModifiers modifiers);
    // Buttons 1 to 3, and 4 and 5 for the wheel.
    void mouseButton(int button, bool pressed, TerminalModifiers modifiers);

    // The text of the cells from `start` up to `end`: lines end with a line feed and lose their
    // trailing blanks, except that a line soft-wrapped into the next runs on into it without
    // one (the blank a wide character left at its end is not text).
    std::string text(TerminalPoint start, TerminalPoint end) const;
    // The screen's text, as text() gives it.
    std::string screenText() const;

    // rows() lines from line(firstLine) on (the screen when left out).
    TerminalSnapshot snapshot() const;
    TerminalSnapshot snapshot(std::size_t firstLine) const;
    TerminalSnapshotLine snapshotLine(std::size_t lineIndex, int row) const;

    TerminalOscObservation observeOsc(TerminalOscObserver observer);

    // Bytes for the program: encoded user input, and the replies to the program's queries
    // unless onReply takes those.
    std::function<void(std::string_view bytes)> onOutput;
    // Replies to the program's queries (device attributes, cursor position, colours…): bytes
    // the program asked for, not typed by anyone.
    std::function<void(std::string_view bytes)> onReply;
    std::function<void()> onBell;
    std::function<void(const std::string& title)> onTitleChanged;
    // The colours shown, for programs that ask (OSC 10, 11 and 4, and the dark-or-light report
    // CSI ? 996 n): `foregroundColour`, `backgroundColour` or a palette index 0 to 255. Without
    // it such questions go unanswered.
    static constexpr int foregroundColour = -1;
    static constexpr int backgroundColour = -2;
    std::function<TerminalRgb(int which)> colourOf;

private:
    struct Position {
        int row = 0;
        int column = 0;
        bool operator==(const Position&) const = default;
    };

    TerminalRows& screen() { return alternate_ ? alternateScreen_ : primaryScreen_; }
    const TerminalRows& screen() const { return alternate_ ? alternateScreen_ : primaryScreen_; }
    TerminalCell blankCell() const;
    static TerminalRows blankScreen(int columns, int rows);
    void pushToScrollback(const TerminalLine& line);
    void prefetchNextReused() const;
    void trimScrollback();
    char32_t characterOf(const std::uint32_t* characters);
    // Whether the cell's glyph begins with `character` (a code point as the library gives it).
    bool startsWith(const TerminalCell& cell, std::uint32_t character) const;
    char32_t withMarksJoinedHere(const TerminalCell& cell, const std::uint32_t* characters);
    char32_t withMarksOfRepeatedGlyph(const std::uint32_t* characters);
    char32_t clusterOf(std::u32string_view characters);
    // Halves of wide characters left without their other half in columns [from, to) become
    // blank cells.
    void repairWideCharacters(TerminalLine& line, int from, int to);
    void feedLibrary(std::string_view piece);
    void feedLibraryAfterSingleShift(std::string_view piece);
    void feedLibraryJoiningMarks(std::string_view bytes);
    // Feeds a piece to the library, writing long runs of plain characters and their marks in
    // its text (spans, which start `offset` bytes before the piece) into the row here.
    void feedText(std::string_view piece, std::span<const TerminalTextSpan> spans, std::size_t offset);
    // Writes the start of a run of printable ASCII into the cursor's row as the library would,
    // leaving the last character and any that would reach the last column to the library, and
    // moves the library's cursor after it. Returns how many characters it wrote (none when the
    // library would do more than put them in a row).
    std::size_t writeAsciiRun(std::string_view run);
    // The same for a run of characters of one or two columns that the library draws alone
    // (TerminalTextFilter::plainWidth), not only ASCII, each followed by the marks that join it
    // (TerminalTextFilter::joinsGlyphInPlace), leaving the last with its marks to the library;
    // returns the bytes it wrote. `decoded` is what the filter made of the run's characters.
    std::size_t writeTextRun(std::string_view run, const TerminalTextFilter::Decoded* decoded);
    bool mayWriteTextDirectly() const;
    // The cursor where a run may be written into its row here: none while the library would do
    // more than put characters in a row (modes, margins, a double line, a cursor off the screen).
    std::optional<Position> directWritePosition() const;
    // After a run written into `target` from `start` up to column `end`: the row's marks, the
    // last glyph, and the library's cursor moved where its own writing would have left it.
    void wroteDirectly(TerminalLine& target, Position start, int end, int lastWidth);
    // Where text on the row wraps: half the columns on a double-width line, as the library counts.
    int textWidthOfRow(int row) const;
    void followTextModes(const TerminalControlSequence& sequence);
    bool cursorStandsOnLastGlyphAtMargin() const;
    std::string_view joinMarksAtMargin(std::string_view piece);
    std::string_view joinMarksTmuxGivesNoColumn(std::string_view piece);
    void feedMarksTmuxGivesNoColumn(std::string_view piece);
    // The marks at the front of the piece that `joins` accepts, joined to the glyph last written;
    // returns the rest.
    std::string_view joinLeadingMarks(std::string_view piece, bool (*joins)(char32_t));
    void keepCursorInside();
    void keepMarginsInside();
    void resetMargins();
    void keepLinesSingleWidthInOneColumn();
    void followMargins(const TerminalControlSequence& sequence);
    void repeatCharacter(const TerminalControlSequence& sequence);
    void flushOutput(bool replies = false);
    void finishInput();
    std::string captureOutput(const std::function<void()>& body);
    KeyboardEnhancementStack& keyboardStack() { return alternate_ ? alternateKeyboard_ : primaryKeyboard_; }
    void applySelectGraphicRendition(std::string_view parameters);
    void setHyperlink(std::string_view payload);
    void answerColourQuestions(int number, std::string_view argument);
    void resetOwnState();

    // The library's callbacks reach the members below through this.
    friend struct TerminalLibraryCallbacks;

    void putGlyph(const std::uint32_t* characters, int width, bool isProtected, Position position);
    void moveCursor(Position position, bool visible);
    bool scrollRect(int startRow, int endRow, int startColumn, int endColumn, int downward);
    void moveRect(int destinationRow, int destinationColumn, int sourceRow, int sourceColumn, int rows, int columns);
    void erase(int startRow, int endRow, int startColumn, int endColumn, bool selective);
    void switchScreen(bool alternate);
    static void cutToWidth(TerminalLine& line, int columns);
    void resizeScreens(int rows, int columns, int& cursorRowDelta);

    // TerminalSequenceHandler
    void passThrough(std::string_view bytes) override;
    void operatingSystemCommand(std::string_view payload) override;
    void interceptedControlSequence(const TerminalControlSequence& sequence) override;
    void alignmentTest() override;
    void passedSequence(const TerminalControlSequence* sequence, char escape) override;
    void passedEscape(std::string_view intermediates, char final) override;
    void tookOut() override;

    VTerm* vterm_ = nullptr;
    VTermState* state_ = nullptr;
    TerminalSequenceScanner scanner_;
    TerminalTextFilter textFilter_;
    int columns_;
    int rows_;
    TerminalRows primaryScreen_;
    TerminalRows alternateScreen_;
    bool alternate_ = false;
    std::deque<TerminalLine> scrollback_;
    std::size_t scrollbackLimit_;
    std::uint64_t droppedLines_ = 0;

    TerminalCell pen_;
    bool savedFaint_ = false;
    TerminalCursor cursor_;
    bool reverseVideo_ = false;
    TerminalMouseTracking mouseTracking_ = TerminalMouseTracking::none;
    std::string title_;
    KeyboardEnhancementStack primaryKeyboard_;
    KeyboardEnhancementStack alternateKeyboard_;

    // Soft-wrap detection: where the next glyph would go if the text ran on (after text, or
    // where the cursor was moved), and the glyph last written. A glyph that lands at the start of
    // the next row because it did not fit there wrapped.
    std::optional<Position> textEnd_ = Position{};
    Position lastGlyph_;
    // The marks joined here to the last glyph (joinLeadingMarks), which the library does not
    // know it has: when it writes that glyph again with a mark of its own, they are kept.
    std::u32string marksJoinedHere_;
    // While the library runs REP: the marks joined here to the glyph it repeats, which its own
    // copy of that glyph lacks, so every repetition gets them too, and that glyph's cell as it
    // was, which has them in the order they came.
    std::u32string marksOfRepeatedGlyph_;
    std::u32string repeatedGlyph_;
    // The width the library gives the character it repeats for REP: that of the glyph it drew
    // last (0 before the first, when REP would never end).
    int lastGlyphWidth_ = 0;
    // The library may have the cursor standing after a glyph in the last column, so that the
    // next character wraps (set by such a glyph, cleared when the cursor moves away from it).
    bool mayBePhantom_ = false;
    // What the library may be doing to text beyond putting it in a row, each set on the first
    // sign of it and cleared only where the library surely stops: while any is set, all text
    // goes through the library.
    struct TextModes {
        bool insert = false;
        bool origin = false;
        bool protectedCharacters = false;
        bool lineDrawing = false;         // G0 designated other than ASCII
        bool otherCharacterSets = false;  // any other designation or shift
        // Any designation or shift, of ASCII too (programs write ESC ( B with every reset of
        // their colours): from then on the library reads ASCII through a set of its own, apart
        // from the characters after it, until a full reset. ASCII text itself is unchanged, so
        // this alone leaves the direct writes on.
        bool asciiReadApart = false;
        bool any() const { return insert || origin || protectedCharacters || lineDrawing || otherCharacterSets; }
    };
    TextModes textModes_;
    bool writesTextDirectly_ = true;
    // A single shift (SS2, SS3) was passed and no character after it yet.
    bool singleShiftPending_ = false;
    // Whether the library writes characters protected, a state it keeps and never tells. It
    // follows DECSCA alone (a first parameter of 1 turns it on; 0, 2 or none turn it off; any
    // other, a leader or other intermediates leave it) and a full reset: saving and restoring the
    // cursor, a soft reset and the alternate screen leave it.
    bool protection_ = false;
    void followProtection(const TerminalControlSequence& sequence);
    // The scroll margins as the library keeps them (bottom and right -1 for the screen's edge),
    // to mend them when the screen shrinks past them: the library bounds only the far edge.
    struct Margins {
        int top = 0;
        int bottom = -1;
        int left = 0;
        int right = -1;
    };
    Margins margins_;

    struct RecentCluster {
        std::array<char32_t, maximumClusterLength> characters{};
        std::uint8_t size = 0;  // 0 for none
        char32_t handle = 0;
    };
    std::array<RecentCluster, 64> recentClusters_{};
    std::vector<std::u32string> clusters_;
    std::unordered_map<std::u32string, std::uint32_t> clusterNumbers_;
    std::vector<TerminalHyperlink> hyperlinks_;  // number n is hyperlinks_[n - 1]
    std::unordered_map<std::string, std::uint32_t> hyperlinkNumbers_;
    std::vector<std::weak_ptr<TerminalOscObserver>> oscObservers_;

    std::string output_;
    bool capturingOutput_ = false;
    bool bellRung_ = false;
    bool titleChanged_ = false;
    std::uint64_t changes_ = 0;
    std::uint64_t cursorMoves_ = 0;  // the part of changes_ that only moved the cursor

    // What the last alignment test left, for as long as nothing has changed since (every write
    // to the screen counts in changes_): another one would write the same cells and state again,
    // and is skipped. Output of nothing but ESC # 8 otherwise fills the screen per three bytes.
    struct AlignmentStamp {
        std::uint64_t changes = 0;
        TerminalCell pen;
        bool protection = false;
        bool alternate = false;
        int rows = 0;
        int columns = 0;
        std::optional<Position> textEnd;
        Position lastGlyph;
        int lastGlyphWidth = 0;
        bool mayBePhantom = false;
        bool operator==(const AlignmentStamp&) const = default;
    };
    AlignmentStamp alignmentStampNow() const;
    // The stamp of the last alignment test that another may repeat, and each row's text width
    // then: a line's size changes without a change counted on the screen.
    std::optional<AlignmentStamp> lastAlignment_;
    std::vector<int> lastAlignmentWidths_;
    bool repeatsLastAlignment() const;
};

}  // namespace kestrow
