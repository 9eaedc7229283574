#pragma once

#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Sessions/OpenSessionRow.h"
#include "KestrowUI/Sessions/SessionListHost.h"

#include <QWidget>

#include <functional>
#include <vector>

class QDrag;
class QFrame;
class QMimeData;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace kestrow {

// The top of the sidebar: the open sessions of the whole application, pinned first with a line
// after them, one row each. While the pointer is over the section the open list keeps its order
// (this window's pointer hold), so no row jumps away from under it. It holds no state of its own:
// it redraws from the host and the open list, and again every minute for the idle fade.
class OpenSessionsSection : public QWidget {
public:
    explicit OpenSessionsSection(SessionListHost& host, QWidget* parent = nullptr);
    ~OpenSessionsSection() override;

    // The rows as drawn now, and the widget of one.
    const std::vector<OpenSessionRow>& rows() const { return rows_; }
    QWidget* rowWidget(int index) const;
    QLabel& header() const { return *header_; }
    // Whether a line separates the pinned rows from the rest, and after how many rows.
    std::optional<int> dividerAfter() const { return divider_; }
    std::vector<MenuItem> menuItems(int index);
    // The row under the pointer (drawn with its close button, at full strength).
    void setHovered(std::optional<int> index);
    // Hovers the row under the pointer now, and none when the pointer is off the section.
    void hoverUnderPointer();
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
    // The row a dragged tab would land on now, drawn with the wider outline.
    std::optional<int> dropTarget() const { return dropTarget_; }
    // Carries out a row's drag; the desktop's own drag loop unless replaced.
    std::function<void(QDrag&)> runDrag;

    // Which click an open row's click is: Ctrl toggles (and wins over Shift), Shift extends.
    static SessionListHost::TabClick clickFor(Qt::KeyboardModifiers modifiers);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class RowView;
    friend class RowView;

    void render();
    // Makes as many row views as rows and puts the line after the pinned ones in its place.
    void layOutRows();
    void hold(bool on);
    // Scrolls the row in front into sight on the next turn of the event loop.
    void revealFrontSoon();
    // Scrolls the session's row into sight on the next turn of the event loop.
    void revealSoon(const SessionKey& key);
    void clicked(int index, Qt::KeyboardModifiers modifiers, bool onCloseButton);
    void showMenu(int index, const QPoint& global);
    void startDrag(int index);
    bool acceptsDrop(const QMimeData* data, int index) const;
    bool drop(const QMimeData* data, int index);
    void setDropTarget(std::optional<int> index);

    SessionListHost& host_;
    QLabel* header_;
    QScrollArea* scroll_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    QFrame* dividerLine_;
    std::vector<RowView*> views_;
    std::vector<OpenSessionRow> rows_;
    std::optional<int> divider_;
    std::optional<int> hovered_;
    std::optional<int> dropTarget_;
    // The session in front when its row was last scrolled into sight.
    std::optional<SessionKey> revealedFront_;
    std::optional<SessionKey> revealTarget_;
    QTimer* minute_;
    bool holding_ = false;
    bool laidOut_ = false;
};

}  // namespace kestrow
