/*
 * Finds or builds the find bar of a terminal and turns the text of its field into a search that
 * the terminal itself runs. The static entries reach the bar through barOf, so no pointer to it is
 * stored here; the terminal holds the matches and the chosen one. A new search and a step in
 * either direction end in showCount, which reads the result back from the terminal.
 */
#include "KestrowUI/Terminal/TerminalFindBar.h"

#include "KestrowUI/Base/FindCount.h"
#include "KestrowUI/Terminal/TerminalView.h"

#include <QLineEdit>

namespace kestrow {

namespace {

// The constructor hands the same name to FindBar. If the two differed, barOf would find nothing
// and open would build another bar on each call.
constexpr const char* barName = "terminalFindBar";

TerminalFindBar* barOf(const TerminalView& terminal) {
    return terminal.findChild<TerminalFindBar*>(barName, Qt::FindDirectChildrenOnly);
}

}  // namespace

TerminalFindBar& TerminalFindBar::open(TerminalView& terminal) {
    TerminalFindBar* bar = barOf(terminal);
    if (!bar) bar = new TerminalFindBar(terminal);
    bar->showWithKeyboard();
    return *bar;
}

void TerminalFindBar::useSelection(TerminalView& terminal) {
    const QString selected = QString::fromStdString(terminal.selectedText()).trimmed();
    // The check comes after trimming: "foo\n" is taken as "foo", while "foo\nbar" leaves the bar
    // and its text as they were.
    if (selected.isEmpty() || selected.contains(QLatin1Char('\n'))) return;
    TerminalFindBar* bar = barOf(terminal);
    if (!bar) bar = new TerminalFindBar(terminal);
    bar->field()->setText(selected);
    if (!bar->isVisible()) bar->showLeavingKeyboard();
}

TerminalView* TerminalFindBar::terminalOf(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* terminal = dynamic_cast<TerminalView*>(at)) return terminal;
    }
    return nullptr;
}

TerminalFindBar* TerminalFindBar::shownOver(const TerminalView& terminal) {
    TerminalFindBar* bar = barOf(terminal);
    // Qt counts a child of a hidden parent as not visible, so the bar of a terminal that is itself
    // hidden gives null too.
    return bar && bar->isVisible() ? bar : nullptr;
}

std::string TerminalFindBar::countText(std::size_t count, std::optional<std::size_t> current, bool typed) {
    return findCountText(count, current, typed);
}

TerminalFindBar::TerminalFindBar(TerminalView& terminal)
    : FindBar(terminal, {barName, "terminalFindField", "terminalFindCount", "Find in terminal", 120, 8}),
      terminal_(terminal) {}

void TerminalFindBar::search() {
    terminal_.setSearchText(field()->text().toStdString());
    // The first match at or after the top of the screen is chosen at once, as editors do.
    if (!field()->text().isEmpty()) terminal_.findNext();
    showCount();
}

void TerminalFindBar::next() {
    terminal_.findNext();
    showCount();
}

void TerminalFindBar::previous() {
    terminal_.findPrevious();
    showCount();
}

void TerminalFindBar::close() {
    terminal_.setSearchText({});
    hide();
    // Comes after hide(), because Qt may move the focus elsewhere when the widget that holds it is
    // hidden.
    terminal_.setFocus(Qt::OtherFocusReason);
}

// The qualified name is needed: this overload without parameters hides the one in FindBar.
void TerminalFindBar::showCount() { FindBar::showCount(terminal_.searchMatchCount(), terminal_.currentSearchMatch()); }

}  // namespace kestrow
