/*
 * Sizes and paints the rows of the session list, choosing between group header, fold row and
 * session row by the kind of the model's item. `sizeHint` and `paint` look up the same item, so a
 * row's height and its drawing follow one kind. For headers, `fitHeader` first settles how the
 * title and the computer's label share the room, and `paintHeader` then draws from left to right
 * what it returned. Fold and session rows get their insets here and are handed to `EarlierRow` and
 * `SessionRowView`. The model is held by reference and must outlive the delegate.
 */
#include "KestrowUI/Sessions/SessionRowDelegate.h"

#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Machines/MachineLabel.h"
#include "KestrowUI/Sessions/EarlierRow.h"
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/SessionRowView.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

QColor secondaryText(const QPalette& palette) {
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.55f);
    return color;
}

const QString middleDot = QStringLiteral("\u00B7");

// The whole pixels a text takes.
double wholeWidth(const QFontMetricsF& metrics, const QString& text) { return std::ceil(metrics.horizontalAdvance(text)); }

}  // namespace

// Adds up the same steps `paintHeader` takes: with a dot 4 wide and a label of 50 it is 6 + 4 + 6
// + 50 = 66. If the two came to differ, the fitted label would no longer match its room.
double SessionRowDelegate::headerMachineWidth(const MachineBadge& machine, const std::optional<QString>& name, const QFont& caption) {
    return headerGap + QFontMetricsF(caption).horizontalAdvance(middleDot) + headerGap +
           MachineLabel::width(machine, headerMachineIconSize, caption, name);
}

// Tries the whole label, then a cut name, then the icon alone, then none, each in the room the
// whole title leaves. In a room of 200 with a title of 120, 80 is left: a whole label of 90 does
// not fit, but if the icon part takes 30, the name gets 50 less the label's gap, provided that is
// still readable.
SessionRowDelegate::HeaderFit SessionRowDelegate::fitHeader(const QString& title, const QFont& titleFont,
                                                            const std::optional<MachineBadge>& machine, const QFont& caption,
                                                            double room) {
    const QFontMetricsF titleMetrics(titleFont);
    const double titleWhole = wholeWidth(titleMetrics, title);
    HeaderFit fit{title, std::nullopt};
    if (machine) {
        const QString name = QString::fromStdString(machine->name);
        const double left = room - titleWhole;
        if (left >= headerMachineWidth(*machine, name, caption)) {
            fit.machineName = name;
        } else {
            // The name takes what the title leaves it, while a few of its characters still read.
            const double nameRoom = left - headerMachineWidth(*machine, QString(), caption) - MachineLabel::gap;
            const QFontMetrics whole(caption);
            if (nameRoom >= ElidedLabel::leastReadable(whole, name, Qt::ElideRight)) {
                fit.machineName = whole.elidedText(name, Qt::ElideRight, static_cast<int>(nameRoom));
            } else if (left >= headerMachineWidth(*machine, QString(), caption)) {
                // Empty and none differ here: an empty name still draws the dot and the icon, none
                // draws no label at all.
                fit.machineName = QString();
            }
        }
    }
    const double titleRoom = room - (fit.machineName ? headerMachineWidth(*machine, fit.machineName, caption) : 0);
    // The title is cut when it is wider than what the label leaves, or than the whole room when no
    // label is shown. The room is negative when the capsule and "Folder missing" need more than
    // the row has, hence the floor of 0.
    if (titleRoom < titleWhole) fit.title = QFontMetrics(titleFont).elidedText(title, Qt::ElideMiddle, static_cast<int>(std::max(0.0, titleRoom)));
    return fit;
}

SessionRowDelegate::SessionRowDelegate(SessionListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A row the model has no item for still gets a height, while `paint` draws nothing for it.
    const auto* it = model_.item(index.row());
    const int height = !it                                         ? rowHeight
                       : it->kind == SessionListModel::Kind::header  ? headerHeight
                       : it->kind == SessionListModel::Kind::earlier ? earlierHeight
                       : it->kind == SessionListModel::Kind::earlierFolders ? earlierHeight + 4
                                                                     : rowHeight;
    // The 200 stands in while the view has given the option no width.
    return {option.rect.width() > 0 ? option.rect.width() : 200, height};
}

void SessionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* it = model_.item(index.row());
    if (!it) return;
    // The row painters leave their own font, pen and brush set, so the painter's state is restored
    // before the view goes on with it.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (it->kind == SessionListModel::Kind::earlier || it->kind == SessionListModel::Kind::earlierFolders) {
        paintEarlier(*painter, option, index.row());
    } else if (it->kind == SessionListModel::Kind::header) {
        paintHeader(*painter, option, index.row());
    } else {
        paintSession(*painter, option, index.row());
    }
    painter->restore();
}

void SessionRowDelegate::paintHeader(QPainter& painter, const QStyleOptionViewItem& option, int row) const {
    // `paint` sends header rows alone here, which the unchecked dereference of the group relies
    // on.
    const auto& group = *model_.groupAt(row);
    // A worktree is indented and marked only where it stands under its repository's group.
    const bool underParent = model_.item(row)->underParent;
    const auto& palette = option.palette;
    const QRectF rect = QRectF(option.rect).adjusted(10, 0, -10, 0);
    const bool collapsed = model_.isCollapsed(group.id);
    qreal x = rect.left() + (underParent ? 14 : 0);
    // The 2 matches the text: its rectangles start 4 lower at the top and keep their bottom, which
    // moves their centre down by 2. In a 28 high row both centre on 16.
    const qreal centreY = rect.center().y() + 2;

    // The chevron: right while collapsed, down while expanded.
    QPainterPath chevron;
    if (collapsed) {
        chevron.moveTo(x + 3, centreY - 4);
        chevron.lineTo(x + 7, centreY);
        chevron.lineTo(x + 3, centreY + 4);
    } else {
        chevron.moveTo(x + 1, centreY - 2);
        chevron.lineTo(x + 5, centreY + 2);
        chevron.lineTo(x + 9, centreY - 2);
    }
    painter.setPen(QPen(secondaryText(palette), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
    // The chevron's column is 16 wide in both states, so the title does not shift when the group
    // folds.
    x += 16;

    QFont title = option.font;
    // Set before any measuring, because the title must be fitted with the weight it is drawn in.
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(palette.color(QPalette::Text));
    const QFontMetricsF metrics(title);
    // A folder on another computer: "·" and the computer's label after the title. The worktree's
    // capsule and "Folder missing" keep their room; the label gives way before the title does.
    const auto machine = model_.headerMachine(row);
    const QFont caption = SessionRowView::captionFont(option.font);
    QFont small = option.font;
    small.setPointSizeF(option.font.pointSizeF() * 0.8);
    const QString worktree = QStringLiteral("Worktree");
    const QString missing = QStringLiteral("Folder missing");
    const bool isMissing = group.project && group.project->isMissing;
    double kept = 0;
    if (underParent) kept += headerGap + SessionRowView::capsuleWidth(worktree, small);
    if (isMissing) kept += headerGap + wholeWidth(QFontMetricsF(small), missing);
    // The room runs from behind the chevron to the right edge, less what is kept. In a 300 wide
    // row at the outer level, with 60 kept for "Folder missing", it is 290 - 26 - 60 = 204.
    const HeaderFit fit = fitHeader(QString::fromStdString(model_.headerTitle(row)), title, machine, caption, rect.right() - x - kept);
    painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()).adjusted(0, 4, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, fit.title);
    x += metrics.horizontalAdvance(fit.title) + headerGap;

    // `paintCapsule` changes the painter's font, pen and brush, so each part after it sets its own
    // before drawing. The gap added here is the one counted in `kept`.
    if (underParent) x += SessionRowView::paintCapsule(painter, x, centreY, worktree, small, palette) + headerGap;
    if (machine && fit.machineName) {
        painter.setFont(caption);
        painter.setPen(secondaryText(palette));
        const double dotWidth = QFontMetricsF(caption).horizontalAdvance(middleDot);
        painter.drawText(QRectF(x, rect.top(), dotWidth + 1, rect.height()).adjusted(0, 4, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         middleDot);
        x += dotWidth + headerGap;
        x += MachineLabel::paint(painter, *machine, headerMachineIconSize, caption, palette, x, centreY,
                                 fit.machineName) +
             headerGap;
    }
    if (isMissing) {
        painter.setFont(small);
        painter.setPen(resolvedColor(StateColor::orange, palette));
        painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()).adjusted(0, 4, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, missing);
    }
}

void SessionRowDelegate::paintEarlier(QPainter& painter, const QStyleOptionViewItem& option, int row) const {
    const auto& fold = *model_.item(row);
    const bool folders = fold.kind == SessionListModel::Kind::earlierFolders;
    // Past the list's own margin of 6, an Earlier row is inset 18, and 14 more under a worktree
    // group; Earlier Folders stands at the headers' edge.
    const double inset = folders ? 10 : 6 + 18 + (fold.underParent ? 14 : 0);
    // The inset comes to 24 for an Earlier row, and to 38 under a worktree group.
    EarlierRow::paint(painter, option.rect, folders ? EarlierRow::Fold::folders : EarlierRow::Fold::sessions,
                      model_.isEarlierOpen(row), model_.earlierMark(row), inset, option.font, option.palette);
}

void SessionRowDelegate::paintSession(QPainter& painter, const QStyleOptionViewItem& option, int row) const {
    const auto* item = model_.item(row);
    const auto& palette = option.palette;
    // One pixel off the top and bottom keeps the fills of two selected neighbours 2 apart.
    QRectF rect = QRectF(option.rect).adjusted(6, 1, -6, -1);
    // Selection comes from the view's option here; the row's own `isSelected` is for rows standing
    // alone.
    if (option.state & QStyle::State_Selected) {
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlphaF(0.22f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, 6, 6);
    }
    // Counted from the option's edge, the content starts at 6 + 16 = 22, or 36 under a worktree,
    // the same step of 14 as the headers. Of the 42 high row, 42 - 2 - 8 = 32 are left for the
    // lines.
    rect.adjust(item->underParent ? 30 : 16, 4, -6, -4);
    SessionRowView::paint(painter, rect, *model_.sessionAt(row), model_.sessionRow(row), option.font, palette);
}

}  // namespace kestrow
