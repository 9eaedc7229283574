/*
 * Paints tree rows in two ways, chosen by whether the model gives NoticeLinesRole. Plain rows go
 * to QStyledItemDelegate, which picks up the elide mode through initStyleOption(); notices get the
 * style's background first and their wrapped text on top.
 */
#include "KestrowUI/FileTree/FileRowDelegate.h"

#include "KestrowUI/Base/LineLimitedLabel.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/FileTree/FileTreeItemModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace kestrow {

QRect FileRowDelegate::noticeRect(const QRect& row) { return row.adjusted(2, 0, -6, 0); }

// A row font of 13 gives a notice font of 11.
QFont FileRowDelegate::noticeFont(const QFont& font) { return scaledFont(font, 11.0 / 13.0); }

QString FileRowDelegate::shownNotice(const QString& text, const QFont& font, const QRect& row, int lines) {
    const QRect room = noticeRect(row);
    // Whole lines that fit, at least one: a row 36 high with a line spacing of 14 holds 2, so a
    // notice allowed 3 lines is cut to 2. The inner maximum keeps the division from a zero
    // spacing.
    const int held = std::max(1, room.height() / std::max(1, QFontMetrics(font).lineSpacing()));
    return LineLimitedLabel::limited(text, font, std::max(1, room.width()), std::min(lines, held));
}

void FileRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant elide = index.data(FileTreeItemModel::TextElideRole);
    // Without the role the row keeps the elide mode that came with the option.
    if (elide.isValid()) option->textElideMode = Qt::TextElideMode(elide.toInt());
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant lines = index.data(FileTreeItemModel::NoticeLinesRole);
    if (!lines.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's own background, then its sentence over as many lines as it needs and has.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QString text = background.text;
    // The text is taken out before the style draws the item, or it would appear a second time
    // beneath the wrapped notice.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    const QFont font = noticeFont(option.font);
    painter->save();
    painter->setFont(font);
    painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
    painter->drawText(noticeRect(option.rect), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                      shownNotice(text, font, option.rect, lines.toInt()));
    painter->restore();
}

}  // namespace kestrow
