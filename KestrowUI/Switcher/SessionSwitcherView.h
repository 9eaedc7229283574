#pragma once

#include "KestrowModel/SearchHit.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFontMetrics;
class QLabel;
class QPropertyAnimation;
class QRect;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace kestrow {

class MachineIcon;
class ObservedRender;
class SessionSwitcherModel;
class SwitcherHost;

// The switcher's palette: the search field over the rows the window's switcher model holds
// (folders, pages, sessions), its notice and the footer of key hints. Up and Down move the
// selection, Return opens it (Alt+Return without resuming, making or opening), Tab completes a
// typed path, Backspace in an empty field leaves the entered folder, Escape closes. Every decision
// is one of the static functions below, so tests read them without a display.
class SessionSwitcherView : public QFrame {
public:
    struct Hint {
        std::string key;
        std::string label;
        bool operator==(const Hint&) const = default;
    };

    // The widest the palette grows.
    static constexpr int widest = 580;
    // The tallest the rows grow before they scroll.
    static constexpr int tallestRows = 340;
    // The folder chip's computer icon.
    static constexpr int chipMachineIconSize = 11;

    SessionSwitcherView(std::shared_ptr<SwitcherHost> host, QWidget* parent = nullptr);
    ~SessionSwitcherView() override;

    // The height the palette takes at a width: its wrapped message and notice take more lines
    // in a narrower one.
    int heightAt(int width) const;

    // The field's placeholder inside and outside an entered folder.
    static std::string placeholder(bool inFolder);
    // What stands in place of the rows when there are none: a blank line while a list or a path
    // is on its way, the failure, else why nothing is listed. None while rows are listed.
    static std::optional<std::string> emptyMessage(const SessionSwitcherModel& switcher);
    // The footer's hints from the leading edge; "esc Close" comes last, at the trailing edge.
    static std::vector<Hint> hints(const SwitcherHost& host);
    // The second line of each page row, then the detail line of each session row. Outside an entered folder they
    // name the row's project; where two shown projects share a name, each adds the end of its
    // parent path that tells it apart ("proj · client"), as the list's group headers do.
    static std::vector<std::string> secondLines(const SessionSwitcherModel& switcher);
    // The section titles and rows as drawn: "# Folders" for a title, then one line per row.
    static std::vector<std::string> drawnRows(const SessionSwitcherModel& switcher);

    // The list glides to a new selection, centring its row as far as the list can scroll.
    static constexpr std::chrono::milliseconds followGlide{100};
    static int centredScroll(const QRect& row, int viewHeight, int highest);

    // The keys the palette answers itself; while it shows, no window shortcut takes them from it.
    static bool isPaletteKey(int key, Qt::KeyboardModifiers modifiers);

    QLineEdit* field() const { return field_; }
    QScrollArea* rows() const { return scroll_; }
    QPropertyAnimation* following() const { return follow_; }
    // Gives the field the keyboard (on showing, on every new request to show, after the chip).
    void takeKeyboard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void renderRows(const SessionSwitcherModel& switcher);
    void renderFooter();
    static QWidget* footerHint(const Hint& shown, bool mayShorten, QWidget* parent);
    void followSelection(const QRect& row);
    bool handleKey(QKeyEvent* key);

    std::shared_ptr<SwitcherHost> host_;
    QLabel* searchIcon_ = nullptr;
    QWidget* chip_ = nullptr;
    QLabel* chipPath_ = nullptr;
    MachineIcon* chipMachine_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* spinner_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* noticeDivider_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* footerDivider_ = nullptr;
    QWidget* footer_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    std::vector<QWidget*> rowWidgets_;
    QPointer<QWidget> selectedRow_;
    QPropertyAnimation* follow_ = nullptr;
    int shownToken_ = -1;
    bool fieldHadKeyboard_ = false;
    // The selection the list last followed; none while the palette is not shown.
    std::optional<int> scrolledTo_;
};

}  // namespace kestrow
