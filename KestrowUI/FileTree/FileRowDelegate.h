#pragma once

#include <QStyledItemDelegate>

namespace kestrow {

// Draws the file tree's rows: a name cut as its model asks (TextElideRole), and a notice wrapped
// by word into the lines its row holds (at most NoticeLinesRole), its last line cut at its end,
// so a sentence about a folder reads whole wherever two lines hold it. Main thread.
class FileRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where a notice's text goes in its row: 2 after the row's leading edge, 6 before its end.
    static QRect noticeRect(const QRect& row);
    // A notice's smaller font.
    static QFont noticeFont(const QFont& font);
    // The notice as it is drawn in `row`: wrapped by word into at most `lines` lines, and no more
    // than the row's height holds; the last one cut with "…" when the text needs more.
    static QString shownNotice(const QString& text, const QFont& font, const QRect& row, int lines);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace kestrow
