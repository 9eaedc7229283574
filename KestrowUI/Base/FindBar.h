#pragma once

#include <QFrame>

#include <cstddef>
#include <optional>

class QLabel;
class QLineEdit;

namespace kestrow {

// The find field shown over a view's top right corner: the field, its count and the previous,
// next and done buttons. Return and F3 go to the next match, Shift+Return and Shift+F3 to the one
// before, Escape ends the search; those keys win over the window's shortcuts while the field has
// the keyboard. What is searched and how is the subclass's. Main thread only.
class FindBar : public QFrame {
public:
    QLineEdit* field() const { return field_; }
    QLabel* count() const { return count_; }
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void close() = 0;

protected:
    struct Names {
        const char* bar;
        const char* field;
        const char* count;
        const char* placeholder;
        int fieldWidth;
        // Room kept right of the bar, over the view's scroll bar or edge.
        int rightMargin;
    };
    // A hidden bar over `over`, a child of it, kept in its corner as it is resized.
    FindBar(QWidget& over, const Names& names);

    // Shows the bar with the keyboard in its field, all of it selected, and searches again.
    void showWithKeyboard();
    // Shows the bar and searches again, leaving the keyboard where it is.
    void showLeavingKeyboard();
    // A row under the field's, for what a subclass adds.
    void addRow(QWidget* row);
    // Fits the bar to what it shows now, in its corner.
    void place();
    void showCount(std::size_t count, std::optional<std::size_t> current);
    // Puts the words in the count; a shown bar widens when they need more room than it gives.
    void setCountText(const QString& text);
    // Called as the field's text changes and when the bar is shown.
    virtual void search() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool takeKey(QEvent* event);

    QWidget& over_;
    int rightMargin_;
    QLineEdit* field_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace kestrow
