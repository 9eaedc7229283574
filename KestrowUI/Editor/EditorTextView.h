#pragma once

#include "KestrowCore/Files/TextLocation.h"
#include "KestrowUI/Editor/EditorPlace.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QUndoStack;

namespace kestrow {

class EditorBuffer;
class LineNumberRuler;

// The text view of one editor page: plain text, the line numbers in its margin, undo and redo
// from the buffer's one history (the document keeps none of its own), Escape handed back to
// whoever placed the view. Main thread only.
class EditorTextView final : public QPlainTextEdit {
public:
    // The property by which menus find the history a text widget undoes through.
    static constexpr const char* undoStackProperty = "kestrowUndoStack";
    static QUndoStack* undoStackOf(const QObject* widget);

    explicit EditorTextView(QWidget* parent = nullptr);

    LineNumberRuler* ruler() const { return ruler_; }
    void setUndoStack(QUndoStack* stack);
    // Called for Escape while no input method is composing.
    std::function<void()> onEscape;
    // The file the view shows; set by its page.
    std::weak_ptr<EditorBuffer> buffer;

    // An input method holds uncommitted text in the view.
    bool isComposing() const;
    // Selects the line (a line past the end is the last one) or puts the caret at its column,
    // then scrolls it into the middle when it is not wholly in sight. Going to a column flashes
    // the line, so the eye finds the caret.
    void show(const TextLocation& location);
    // The line flashed now, as (start, length) in the text; none while nothing flashes.
    std::optional<std::pair<int, int>> flashedLine() const { return flash_; }
    static constexpr int flashMilliseconds = 700;
    // The find bar's current match, as (start, length) in the text: drawn in the find colours over
    // whatever else marks it (the selection, the other matches), so it stands out in any theme.
    void setCurrentMatch(std::optional<std::pair<int, int>> match);
    std::optional<std::pair<int, int>> currentMatch() const { return currentMatch_; }
    // The current match's fill, its outline and its text; the other matches' fill.
    static QColor currentMatchFill() { return QColor(255, 208, 0); }
    static QColor currentMatchOutline() { return QColor(196, 132, 0); }
    static QColor currentMatchText() { return QColor(0, 0, 0); }
    static QColor otherMatchFill() { return QColor(255, 208, 0, 96); }
    // How far the view's page has come in putting a long run of edits into the document, which it
    // spreads over turns of the event loop (from 0 to 1); none while the document holds the
    // buffer's text. Meanwhile the view takes no typing.
    std::optional<double> catchingUp() const { return catchingUp_; }
    void setCatchingUp(std::optional<double> done) { catchingUp_ = done; }
    // The selection and the first character at the top of the visible area.
    EditorPlace place() const;
    // Selects the place's selection (fitted to the text) and scrolls its top character to the top.
    void restore(const EditorPlace& place);

    // For the ruler: a block's rectangle in the viewport.
    QRectF blockGeometry(const QTextBlock& block) const;
    QTextBlock firstShownBlock() const { return firstVisibleBlock(); }
    void setRulerWidth(int width);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scrollToTop(int position);
    void flash(int start, int length);
    void paintCurrentMatch();

    LineNumberRuler* ruler_ = nullptr;
    std::optional<std::pair<int, int>> flash_;
    std::optional<std::pair<int, int>> currentMatch_;
    std::optional<double> catchingUp_;
    int flashes_ = 0;
};

}  // namespace kestrow
