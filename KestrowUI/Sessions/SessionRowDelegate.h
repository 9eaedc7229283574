#pragma once

#include "KestrowUI/Sessions/SessionListModel.h"

#include <QStyledItemDelegate>

#include <optional>

namespace kestrow {

// Paints the folder list's rows from the model's worked-out values: group headers, and session
// rows with their state dot, title, badges, time and detail line.
class SessionRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 42;
    static constexpr int headerHeight = 28;
    static constexpr int earlierHeight = 22;
    static constexpr int headerMachineIconSize = 10;

    // What a folder header shows of its title and of its computer's label in the room they share:
    // the label gives way first (its name cut with "…", then the icon alone, then nothing), the
    // title last, cut in its middle with "…".
    struct HeaderFit {
        QString title;
        // The computer's name as shown: none without the label, empty for the icon alone.
        std::optional<QString> machineName;
        bool operator==(const HeaderFit&) const = default;
    };
    // The gap between the title, the middle dot and the label.
    static constexpr double headerGap = 6;
    static HeaderFit fitHeader(const QString& title, const QFont& titleFont, const std::optional<MachineBadge>& machine,
                               const QFont& caption, double room);
    // The width the computer's part takes after the title, its gap before it included.
    static double headerMachineWidth(const MachineBadge& machine, const std::optional<QString>& name, const QFont& caption);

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
