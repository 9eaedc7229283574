/*
 * Keeps one row per computer being copied, and reuses those rows as the list of lines changes. The
 * constructor leaves the widget hidden and empty; show() is where rows are added, dropped and
 * filled, in the order of the lines given. shown_ holds the lines last shown and rows_ the
 * widgets, index for index, so both change together. An accessibility factory, installed with the
 * first row, presents a row as plain text without children.
 */
#include "KestrowUI/Sessions/CopyingLines.h"

#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Sessions/SessionRowView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// One copying line: the spinner, the icon and the sentence, which accessibility reads as one
// element named by its sentence.
class CopyingRow final : public QWidget {
public:
    using QWidget::QWidget;
};

class AccessibleCopyingRow final : public QAccessibleWidget {
public:
    explicit AccessibleCopyingRow(QWidget* row) : QAccessibleWidget(row, QAccessible::StaticText) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// CopyingRow has no Q_OBJECT, so its meta-object reads as a plain QWidget and only the cast can
// tell it apart. Returning null for other objects leaves them to Qt's other factories.
QAccessibleInterface* accessibleCopyingRow(const QString&, QObject* object) {
    auto* row = dynamic_cast<CopyingRow*>(object);
    return row ? new AccessibleCopyingRow(row) : nullptr;
}

}  // namespace

CopyingLines::CopyingLines(QWidget* parent) : QWidget(parent) {
    setObjectName("copyingLines");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFont(SessionRowView::captionFont(font()));
    setForegroundRole(QPalette::PlaceholderText);
    hide();
}

CopyingLines::Row CopyingLines::makeRow() {
    Row made;
    // Before the first change is told to accessibility, which keeps the interface it gets first.
    [[maybe_unused]] static const bool speaks = [] {
        QAccessible::installFactory(&accessibleCopyingRow);
        return true;
    }();
    made.row = new CopyingRow(this);
    auto* row = new QHBoxLayout(made.row);
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(6);
    made.spinner = new QProgressBar(made.row);
    // Equal minimum and maximum put a QProgressBar in its busy state, with no percentage.
    made.spinner->setRange(0, 0);
    made.spinner->setTextVisible(false);
    made.spinner->setFixedSize(16, 4);
    made.icon = new MachineIcon(iconSize, false, made.row);
    made.line = new ElidedLabel(made.row, Qt::ElideMiddle);
    // Unlike the font, a foreground role is not inherited from the parent, so the label sets its
    // own.
    made.line->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(made.spinner);
    row->addWidget(made.icon);
    row->addWidget(made.line, 1);
    static_cast<QVBoxLayout*>(layout())->addWidget(made.row);
    return made;
}

void CopyingLines::show(const std::vector<Line>& lines) {
    if (lines == shown_) return;
    shown_ = lines;
    // Going from three lines to one drops the last two rows and refills the first in place.
    while (rows_.size() > lines.size()) {
        // Not inside any event of the row: the lines come from a render on the loop's own turn.
        rows_.back().row->deleteLater();
        // Deletion waits for the event loop, so hiding takes the row out of the layout at once.
        rows_.back().row->hide();
        rows_.pop_back();
    }
    while (rows_.size() < lines.size()) rows_.push_back(makeRow());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QString text = QString::fromStdString(lines[i].first);
        rows_[i].line->setFullText(text);
        rows_[i].icon->setBadge(lines[i].second);
        rows_[i].row->setAccessibleName(text);
    }
    setVisible(!lines.empty());
}

QString CopyingLines::text() const {
    QStringList lines;
    for (const auto& [line, badge] : shown_) lines.push_back(QString::fromStdString(line));
    return lines.join('\n');
}

}  // namespace kestrow
