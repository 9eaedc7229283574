#pragma once

#include "KestrowUI/Base/FindBar.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QTextCursor;
class QWidget;

namespace kestrow {

class EditorBuffer;
class EditorTextView;

// The find field over the editor's top right corner (Edit › Find): what is typed is marked in the
// shown page's text, letter case ignored; the bar's keys step through the matches, each wrapping
// around; Escape ends the search and gives the keyboard back to the text. Opened for replacing
// (Edit › Find › Find and Replace…) over a text that may be edited, it shows a second row: the
// replacement, Replace (the current match, then on to the next) and Replace All (every match, as
// one step of the file's undo history).
class EditorFindBar final : public FindBar {
public:
    // `shownText` answers the text searched: a QPlainTextEdit or a QTextEdit.
    EditorFindBar(QWidget& area, std::function<QWidget*()> shownText);
    // The text a widget belongs to: an editor's text view or a preview's text, or the one a find
    // bar searches. The area of a bar is a QStackedWidget named "editorArea" (or an editor text's
    // parent), whose current widget is the text.
    static QWidget* textOf(QWidget* widget);
    // The bar over the editor that holds `widget`, made when there is none; none outside an editor.
    static EditorFindBar* of(QWidget* widget);
    // The bar of that editor while it shows.
    static EditorFindBar* shownOver(QWidget* widget);

    // Shows the bar with the keyboard in its field (the text's selection, when it has one, to find).
    void open();
    // The same with the replace row, when the shown text may be edited.
    void openReplacing();
    // The text's selection becomes what is found; the bar shows it, the keyboard stays.
    void useSelection();
    // Find Next and Find Previous from the menus: a bar with nothing to find opens for it, a
    // hidden one shows again on the first match after the caret.
    void findAgain(bool forward);
    QLineEdit* replaceField() const { return replaceField_; }
    bool showsReplace() const;
    // Replaces the current match, then goes to the next one; false when there is none.
    bool replaceCurrent();
    // Replaces every match as one undo step; the number replaced.
    int replaceAll();
    void next() override;
    void previous() override;
    void close() override;
    // Starts of the matches in the shown text, in order.
    std::vector<int> matches() const;
    // The shown text was replaced by a longer one that holds it, `moved` characters further on:
    // finds the matches again, keeping the current one, without moving the view.
    void searchAgain(int moved = 0);

private:
    void search() override;
    // The buffer of the shown text when it may be edited.
    std::shared_ptr<EditorBuffer> editableBuffer() const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void step(bool forward);
    std::vector<int> found() const;
    // Marks the matches; `showing` selects the current one and scrolls it into sight.
    void mark(bool showing = true);
    void showCount();

    std::function<QWidget*()> shownText_;
    QWidget* replaceRow_ = nullptr;
    QLineEdit* replaceField_ = nullptr;
    std::vector<int> matches_;
    std::optional<std::size_t> current_;
};

}  // namespace kestrow
