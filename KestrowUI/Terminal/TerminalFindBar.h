#pragma once

#include <QFrame>

#include <cstddef>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace kestrow {

class TerminalView;

// The find field over a terminal's top right corner (Edit › Find): what is typed is highlighted
// on the screen and in the scrollback, Return and F3 go to the next match, Shift+Return and
// Shift+F3 to the one before, Escape ends the search and gives the keyboard back to the terminal.
// A child of the terminal it searches, made the first time it is asked for. Main thread only.
class TerminalFindBar : public QFrame {
public:
    // The terminal's bar, made when it has none, shown with the keyboard in its field.
    static TerminalFindBar& open(TerminalView& terminal);
    // The terminal the widget belongs to: the terminal itself, or one whose find bar holds it;
    // none for anything else.
    static TerminalView* terminalOf(QWidget* widget);
    // The terminal's bar while it shows; none otherwise.
    static TerminalFindBar* shownOver(const TerminalView& terminal);

    // "3 of 12", "12 matches" before any is chosen, "No matches"; empty with nothing typed.
    static std::string countText(std::size_t count, std::optional<std::size_t> current, bool typed);

    QLineEdit* field() const { return field_; }
    QLabel* count() const { return count_; }
    void next();
    void previous();
    // Ends the search: the highlights go, the bar hides, the terminal takes the keyboard.
    void close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TerminalFindBar(TerminalView& terminal);
    void search();
    void showCount();
    void place();

    TerminalView& terminal_;
    QLineEdit* field_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace kestrow
