/*
 * Draws one two-line row and tells its height, its tooltip and its accessible name. layout() works
 * out the rectangles and the cut texts from the row's present width and fonts. Painting and the
 * shownTitle, shownSecond and machinePlace queries each call it anew, so the queries agree with
 * what is drawn and nothing has to be invalidated on a resize. Accessibility goes through a
 * factory, installed with the first row, whose interface turns a press into press(true).
 */
#include "KestrowUI/Switcher/SwitcherRowView.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Common/ToolbarIcons.h"

#include "KestrowUI/Base/ShownText.h"
#include "KestrowUI/Base/TabularDigits.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/SessionRowView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr int horizontalInset = 8;
constexpr int verticalInset = 4;
constexpr int iconSize = 10;
constexpr int iconTop = 3;
constexpr int iconGap = 8;
constexpr int lineGap = 2;
constexpr int itemGap = 6;
constexpr int leastFlexibleSpace = 8;
constexpr int machineIconSize = 11;

// The row speaks as one button whose label is the row's, and a press acts as a plain click.
class AccessibleSwitcherRow final : public QAccessibleWidget {
public:
    explicit AccessibleSwitcherRow(SwitcherRowView* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QStringList actionNames() const override { return QStringList{pressAction()}; }
    void doAction(const QString& action) override {
        // The same path as a plain click; Alt's other meaning has no action of its own here.
        if (action == pressAction()) static_cast<SwitcherRowView*>(widget())->press(true);
    }
    // No children, so the painted texts are not offered as separate elements beside the row's
    // label.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// Qt asks its installed factories about objects of other classes too; null for those leaves them
// to the next one.
QAccessibleInterface* accessibleSwitcherRow(const QString&, QObject* object) {
    auto* row = qobject_cast<SwitcherRowView*>(object);
    return row ? new AccessibleSwitcherRow(row) : nullptr;
}

}  // namespace

SwitcherRowView::SwitcherRowView(Text text, bool selected, std::function<void(bool)> clicked, QWidget* parent)
    : PressableRow(std::move(clicked), parent), text_(std::move(text)), selected_(selected) {
    // Before the first change is told to accessibility, which keeps the interface it gets first.
    [[maybe_unused]] static const bool speaks = [] {
        // The static's initializer runs once per process, so a long list of rows still installs a
        // single factory.
        QAccessible::installFactory(&accessibleSwitcherRow);
        return true;
    }();
    setObjectName(selected ? "switcherRowSelected" : "switcherRow");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QString::fromStdString(text_.help));
    setAccessibleName(QString::fromStdString(text_.accessibilityLabel));
}

QSize SwitcherRowView::sizeHint() const {
    // Both lines are summed before rounding up: heights of 17 and 14.5 with the gap of 2 make
    // 33.5, so 34, and the insets bring the row to 42. The vertical policy is Fixed, so this is
    // the height a layout gives it.
    const qreal lines = QFontMetricsF(font()).height() + lineGap + QFontMetricsF(SessionRowView::captionFont(font())).height();
    return {200, static_cast<int>(std::ceil(lines)) + 2 * verticalInset};
}

QSize SwitcherRowView::minimumSizeHint() const { return {100, sizeHint().height()}; }

SwitcherRowView::Layout SwitcherRowView::layout() const {
    Layout at;
    const QRectF content = QRectF(rect()).adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    const QFontMetricsF titleMetrics(font());
    const QFontMetricsF captionMetrics(SessionRowView::captionFont(font()));
    const qreal titleHeight = titleMetrics.height();
    at.icon = QRectF(content.left(), content.top() + iconTop, iconSize, iconSize);
    // Both lines of text start here, 26 pixels from the row's left edge (8 + 10 + 8).
    const qreal left = content.left() + iconSize + iconGap;

    // From the trailing edge: the trailing text, the computer's icon, then at least the flexible
    // space; the title takes what is left and is cut to it.
    const QString trailing = shownText(text_.trailing);
    // Measured with the same helper and caption font that paintEvent draws with; change one and
    // the text no longer fits its rectangle.
    const qreal trailingWidth = TabularDigits::width(captionMetrics, trailing);
    at.trailing = QRectF(content.right() - trailingWidth, content.top(), trailingWidth, titleHeight);
    // Without a trailing text no gap is kept either, so the computer's icon or the title may reach
    // further right.
    qreal right = at.trailing.left() - (trailing.isEmpty() ? 0 : itemGap);
    if (text_.machine) {
        const qreal width = MachineSymbols::badgeWidth(*text_.machine, machineIconSize);
        at.machine = QRectF(right - width, content.top() + (titleHeight - machineIconSize) / 2, width, machineIconSize);
        right -= width + itemGap;
    }
    // In a row 300 wide with a trailing text of 40 and an icon of 11, the trailing text starts at
    // 252, the icon at 235, and the title gets 229 - 8 - 26 = 195. The floor of 0 keeps a very
    // narrow row from asking for a negative width.
    const qreal titleRoom = std::max<qreal>(0, right - leastFlexibleSpace - left);
    at.shownTitle = titleMetrics.elidedText(shownText(text_.title), text_.titleElide, titleRoom);
    at.title = QRectF(left, content.top(), titleRoom, titleHeight);

    const qreal secondTop = content.top() + titleHeight + lineGap;
    // The second line runs to the right inset, under the trailing text.
    const qreal secondRoom = std::max<qreal>(0, content.right() - left);
    at.shownSecond = captionMetrics.elidedText(shownText(text_.second), text_.secondElide, secondRoom);
    at.second = QRectF(left, secondTop, secondRoom, captionMetrics.height());
    return at;
}

QString SwitcherRowView::shownTitle() const { return layout().shownTitle; }

QString SwitcherRowView::shownSecond() const { return layout().shownSecond; }

std::optional<QRectF> SwitcherRowView::machinePlace() const { return layout().machine; }

void SwitcherRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Painted first, as everything after it goes on top.
    if (selected_) SessionRowView::paintSelection(painter, rect(), palette());
    const Layout at = layout();
    const QColor secondary = SessionRowView::secondaryText(palette());
    const qreal ratio = devicePixelRatioF();
    painter.drawPixmap(at.icon.topLeft(), toolbarIcon(text_.icon, secondary).pixmap(QSize(iconSize, iconSize), ratio));

    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(at.title, Qt::AlignLeft | Qt::AlignVCenter, at.shownTitle);
    // layout() sets this place only when text_.machine has a value, which is what allows the
    // dereference below.
    if (at.machine) {
        painter.drawPixmap(at.machine->topLeft(), MachineSymbols::badgePixmap(*text_.machine, machineIconSize, markInk(palette()), ratio));
    }
    painter.setFont(SessionRowView::captionFont(font()));
    painter.setPen(secondary);
    TabularDigits::draw(painter, at.trailing, Qt::AlignRight, shownText(text_.trailing));
    painter.drawText(at.second, Qt::AlignLeft | Qt::AlignVCenter, at.shownSecond);
}



}  // namespace kestrow
