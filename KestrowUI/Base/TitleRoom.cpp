#include "KestrowUI/Base/TitleRoom.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace kestrow {

namespace {

constexpr const char* roomName = "titleRoom";
constexpr const char* roomKept = "titleRoomKept";

// Adds the room to the box's layout as it shows: the box lays its texts out anew (in a new
// layout when its informative text is set) and takes its fixed size from that layout's minimum
// as it shows, so the room goes into whichever layout it has then, once.
class TitleRoom final : public QObject {
public:
    explicit TitleRoom(QMessageBox& box) : QObject(&box), box_(box) {
        setObjectName(roomName);
        box.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &box_ && event->type() == QEvent::Show) {
            auto* grid = qobject_cast<QGridLayout*>(box_.layout());
            if (grid && !grid->property(roomKept).toBool()) {
                grid->setProperty(roomKept, true);
                grid->addItem(roomForTitle(box_), grid->rowCount(), 0, 1, grid->columnCount());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMessageBox& box_;
};

}  // namespace

int widthForTitle(const QWidget& window) {
    QFont bold = window.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + titleBarControlsWidth;
}

QSpacerItem* roomForTitle(const QWidget& window) {
    return new QSpacerItem(widthForTitle(window), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

void keepTitleWhole(QMessageBox& box) {
    if (box.findChild<TitleRoom*>(roomName, Qt::FindDirectChildrenOnly)) return;
    new TitleRoom(box);
}

}  // namespace kestrow
