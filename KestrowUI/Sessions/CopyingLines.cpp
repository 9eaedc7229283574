#include "KestrowUI/Sessions/CopyingLines.h"

#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Sessions/SessionRowView.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kestrow {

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
    made.row = new QWidget(this);
    auto* row = new QHBoxLayout(made.row);
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(6);
    made.spinner = new QProgressBar(made.row);
    made.spinner->setRange(0, 0);
    made.spinner->setTextVisible(false);
    made.spinner->setFixedSize(16, 4);
    made.icon = new MachineIcon(iconSize, false, made.row);
    made.line = new ElidedLabel(made.row, Qt::ElideMiddle);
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
    while (rows_.size() > lines.size()) {
        // Not inside any event of the row: the lines come from a render on the loop's own turn.
        rows_.back().row->deleteLater();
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
