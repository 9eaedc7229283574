#pragma once

#include <QFrame>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QTextCursor;

namespace kestrow {

class EditorTextView;

// The find field over the editor's top right corner (Edit › Find): what is typed is marked in the
// shown page's text, letter case ignored; Return and F3 go to the next match, Shift+Return and
// Shift+F3 to the one before, each wrapping around; Escape ends the search and gives the keyboard
// back to the text. Main thread only.
class EditorFindBar final : public QFrame {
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

    QLineEdit* field() const { return field_; }
    QLabel* count() const { return count_; }
    // Shows the bar with the keyboard in its field (the text's selection, when it has one, to find).
    void open();
    void next();
    void previous();
    void close();
    // Starts of the matches in the shown text, in order.
    std::vector<int> matches() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search();
    void step(bool forward);
    void mark();
    void showCount();
    void place();

    QWidget& area_;
    std::function<QWidget*()> shownText_;
    QLineEdit* field_ = nullptr;
    QLabel* count_ = nullptr;
    std::vector<int> matches_;
    std::optional<std::size_t> current_;
};

}  // namespace kestrow
