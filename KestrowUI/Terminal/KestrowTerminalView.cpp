/*
 * Adds to the emulator's view clicks that open file names, drops typed as shell words and pastes
 * that can be refused. A press resets the click's state, a drag or double click marks it, and the
 * release lets the emulator act first, then opens the word under the pointer if nothing rules it
 * out. That word is sought in soft-wrapped rows joined into one list of cells. A drag is accepted
 * by what it holds, but whether its paths may be typed is decided at the drop.
 */
#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include "KestrowCore/Files/FileLink.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Common/MachineFileDrag.h"
#include "KestrowUI/Terminal/HostedScroll.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace kestrow {

namespace {

constexpr std::string_view shellSpecial = " \t\n!\"#$&'()*;<>?[\\]`{|}~";

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// C0 controls, DEL, and the C1 controls (U+0080 to U+009F, 0xC2 0x80-0x9F in UTF-8).
bool holdsControl(const std::string& text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (isControl(byte)) return true;
        if (byte == 0xC2 && index + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Writes controls as printable escapes inside one $'…' word, which bash and zsh turn back into
// bytes; ESC becomes \x1b. A bare quote would end the word and a bare backslash start an escape,
// so each gets a backslash.
std::string ansiCQuoted(const std::string& text) {
    std::string quoted = "$'";
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte == '\\' || byte == '\'') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
        } else if (isControl(byte)) {
            // Two digits are always written, and bash reads at most two: a newline followed by "b"
            // gives \x0ab, still a newline and a "b".
            quoted += fmt::format("\\x{:02x}", byte);
        } else if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[index + 1]) <= 0x9F) {
            // Written as its code point, so the bytes the shell makes are the name's own.
            quoted += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[index + 1]));
            ++index;
        } else {
            quoted += static_cast<char>(byte);
        }
    }
    quoted += '\'';
    return quoted;
}

std::string joinedWords(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) {
        text += KestrowTerminalView::shellEscaped(path);
        text += ' ';
    }
    return text;
}

std::vector<std::string> localPaths(const QMimeData& data) {
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        paths.push_back(FilePathText::trimmed(url.toLocalFile().toStdString()));
    }
    return paths;
}

}  // namespace

KestrowTerminalView::KestrowTerminalView(QWidget* parent) : TerminalView(parent) {
    setAcceptDrops(true);
    setScrollbackLines(10000);
}

KestrowTerminalView::~KestrowTerminalView() = default;

void KestrowTerminalView::setRefusesInput(bool refuses) {
    if (refusesInput_ == refuses) return;
    refusesInput_ = refuses;
    update();
}

bool KestrowTerminalView::showsHistory() const { return hostedScroll && hostedScroll->historyMayBeShown; }

QRectF KestrowTerminalView::shownHistoryMarker() const {
    // historyMayBeShown turns true before the first reply brings a place; until then the view's
    // own marker is used.
    if (!hostedScroll || !hostedScroll->historyMayBeShown || !hostedScroll->shownPlace) return TerminalView::shownHistoryMarker();
    const HistoryPlace& place = *hostedScroll->shownPlace;
    return historyMarker(size(), place.lines, place.linesBack, rows());
}

void KestrowTerminalView::paste() {
    if (refusesInput_) {
        QApplication::beep();
        return;
    }
    TerminalView::paste();
}

void KestrowTerminalView::mousePressEvent(QMouseEvent* event) {
    draggedWithButton_ = false;
    doubleClicked_ = false;
    pressedAt_ = event->position();
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    TerminalView::mousePressEvent(event);
}

void KestrowTerminalView::mouseMoveEvent(QMouseEvent* event) {
    // A hand's tremble during a click is no drag.
    if (event->buttons() != Qt::NoButton &&
        (event->position() - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        draggedWithButton_ = true;
    }
    TerminalView::mouseMoveEvent(event);
}

void KestrowTerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers a double click as press, release, double click, release, so without this mark
    // the second release would look like another plain click.
    doubleClicked_ = true;
    TerminalView::mouseDoubleClickEvent(event);
}

void KestrowTerminalView::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before the emulator's handler and read after it: if that handler asks to open a
    // link, the flag is set meanwhile and the word isn't opened as well.
    linkWasRequested = false;
    TerminalView::mouseReleaseEvent(event);
    const bool plainControlClick = event->button() == Qt::LeftButton &&
                                   event->modifiers().testFlag(Qt::ControlModifier) && !doubleClicked_;
    if (plainControlClick && !linkWasRequested && !draggedWithButton_ && openLink) {
        if (auto word = wordAt(event->position()); word && FileLink::looksLikeFileName(*word)) {
            openLink(*word);
        }
    }
    linkWasRequested = false;
    draggedWithButton_ = false;
}

std::vector<std::string> KestrowTerminalView::columnsOf(const std::string& text, const std::vector<int>& widths) {
    std::vector<std::string> cells;
    std::size_t offset = 0;
    int previous = 1;
    for (int width : widths) {
        // Widths 2, 0, 1 over a wide character and an "a" give that character, an empty cell and
        // "a". The empty cell takes nothing from the text, which keeps each index equal to its
        // column.
        if (width == 0 && previous == 2) {
            cells.emplace_back();
        } else if (offset < text.size()) {
            // One code point a cell; continuation bytes belong to it.
            std::size_t end = offset + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            cells.push_back(text.substr(offset, end - offset));
            offset = end;
        } else {
            cells.emplace_back(" ");
        }
        previous = width;
    }
    return cells;
}

std::optional<std::string> KestrowTerminalView::wordAt(QPointF point) const {
    const auto [column, row] = cellAt(point);
    const TerminalSnapshot shot = snapshot();
    const auto& lines = shot.lines;
    const auto clicked = std::ranges::find(lines, row, &TerminalSnapshotLine::row);
    if (clicked == lines.end()) return std::nullopt;
    auto first = clicked;
    while (first != lines.begin() && first->continuesPrevious && std::prev(first)->row == first->row - 1) --first;
    auto last = clicked;
    // The row numbers must be consecutive too, so a gap between the snapshot's rows ends the line
    // even where the next one is marked as a continuation.
    while (std::next(last) != lines.end() && std::next(last)->continuesPrevious && std::next(last)->row == last->row + 1) {
        ++last;
    }
    std::vector<std::string> cells;
    std::int64_t position = 0;
    for (auto line = first; line != std::next(last); ++line) {
        auto lineCells = columnsOf(line->text, line->widths);
        // Counts the column from the start of the joined line: column 5 on the second of two
        // 80-cell rows becomes 85.
        if (line == clicked) position = static_cast<std::int64_t>(cells.size()) + column;
        cells.insert(cells.end(), lineCells.begin(), lineCells.end());
    }
    return FileLink::word(cells, position);
}

std::optional<std::string> KestrowTerminalView::returnBytes(int key, Qt::KeyboardModifiers modifiers, bool altIsMeta) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return std::nullopt;
    if (modifiers.testFlag(Qt::MetaModifier)) return std::nullopt;
    // Starts at 1 and adds a bit for each modifier, so Shift+Control gives 1 + 1 + 4 = 6 and the
    // bytes ESC [13;6u. Alt alone without altIsMeta leaves 1, which yields nothing.
    int number = 1;
    if (modifiers.testFlag(Qt::ShiftModifier)) number += 1;
    if (altIsMeta && modifiers.testFlag(Qt::AltModifier)) number += 2;
    if (modifiers.testFlag(Qt::ControlModifier)) number += 4;
    if (number == 1) return std::nullopt;
    return fmt::format("\x1b[13;{}u", number);
}

std::string KestrowTerminalView::shellEscaped(const std::string& text) {
    if (holdsControl(text)) return ansiCQuoted(text);
    std::string escaped;
    for (char character : text) {
        if (shellSpecial.find(character) != std::string_view::npos) escaped += '\\';
        escaped += character;
    }
    return escaped;
}

std::optional<std::string> KestrowTerminalView::dropText(const QMimeData& data) {
    const auto machineFiles = MachineFileDrag::files(data);
    if (!machineFiles.empty()) {
        // One file from another machine refuses the whole drop, as its path need not name the same
        // file here. With no machine set, no file matches.
        const bool allOnThisMachine = machine && std::ranges::all_of(machineFiles, [&](const auto& file) {
            return file.first.rawValue() == machine->rawValue();
        });
        if (!allOnThisMachine) {
            QApplication::beep();
            return std::nullopt;
        }
        std::vector<std::string> paths;
        for (const auto& file : machineFiles) paths.push_back(file.second);
        return joinedWords(paths);
    }
    const auto paths = localPaths(data);
    if (paths.empty()) return std::nullopt;
    // When set, this callback replaces the typing of local files altogether; files dragged with a
    // machine have returned above and don't reach it.
    if (refuseDrop) {
        refuseDrop();
        return std::nullopt;
    }
    return joinedWords(paths);
}

void KestrowTerminalView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data && (!localPaths(*data).empty() || !MachineFileDrag::files(*data).empty())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void KestrowTerminalView::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    const auto text = data ? dropText(*data) : std::nullopt;
    if (!text) {
        event->ignore();
        return;
    }
    pasteText(*text);
    // Reported as a copy, so a source that also offers a move doesn't remove its files afterwards.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace kestrow
