#pragma once

#include "KestrowUI/Base/FindBar.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kestrow {

class TerminalView;

// The find field over a terminal's top right corner (Edit › Find): what is typed is highlighted
// on the screen and in the scrollback; the bar's keys step through the matches; Escape ends the
// search and gives the keyboard back to the terminal. A child of the terminal it searches, made
// the first time it is asked for.
class TerminalFindBar final : public FindBar {
public:
    // The terminal's bar, made when it has none, shown with the keyboard in its field.
    static TerminalFindBar& open(TerminalView& terminal);
    // The terminal's selection (one line of it) becomes what is found; the bar shows it, the
    // keyboard stays with the terminal. Nothing without a selection.
    static void useSelection(TerminalView& terminal);
    // The terminal the widget belongs to: the terminal itself, or one whose find bar holds it;
    // none for anything else.
    static TerminalView* terminalOf(QWidget* widget);
    // The terminal's bar while it shows; none otherwise.
    static TerminalFindBar* shownOver(const TerminalView& terminal);

    // "3 of 12", "12 matches" before any is chosen, "No matches"; empty with nothing typed.
    static std::string countText(std::size_t count, std::optional<std::size_t> current, bool typed);

    void next() override;
    void previous() override;
    // Ends the search: the highlights go, the bar hides, the terminal takes the keyboard.
    void close() override;

private:
    explicit TerminalFindBar(TerminalView& terminal);
    void search() override;
    void showCount();

    TerminalView& terminal_;
};

}  // namespace kestrow
