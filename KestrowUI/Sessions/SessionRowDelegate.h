#pragma once

#include "KestrowUI/Sessions/SessionListModel.h"

#include <QStyledItemDelegate>

namespace kestrow {

// Paints the folder list's rows from the model's worked-out values: group headers, and session
// rows with their state dot, title, badges, time and detail line.
class SessionRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 42;
    static constexpr int headerHeight = 28;
    static constexpr int earlierHeight = 22;
    static constexpr int headerMachineIconSize = 10;

    explicit SessionRowDelegate(SessionListModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintHeader(QPainter& painter, const QStyleOptionViewItem& option, int row) const;
    void paintEarlier(QPainter& painter, const QStyleOptionViewItem& option, int row) const;
    void paintSession(QPainter& painter, const QStyleOptionViewItem& option, int row) const;

    SessionListModel& model_;
};

}  // namespace kestrow
