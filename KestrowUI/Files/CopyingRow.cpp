/*
 * Builds the widgets once and refreshes them from the copy passed to setCopy(). The row stores
 * nothing about the copy itself, and its button does no stopping of its own but runs the callback
 * it was built with.
 */
#include "KestrowUI/Files/CopyingRow.h"

#include "KestrowUI/Files/FileCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

CopyingRow::CopyingRow(std::function<void()> stop, QWidget* parent) : QWidget(parent) {
    setObjectName("copyingRow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    title_ = new QLabel(this);
    top->addWidget(title_, 1);
    stop_ = new QToolButton(this);
    stop_->setAutoRaise(true);
    stop_->setText("✕");
    stop_->setToolTip("Stop copying. What has gone up so far is removed.");
    stop_->setAccessibleName("Stop copying");
    connect(stop_, &QToolButton::clicked, this, [stop = std::move(stop)] {
        // An empty callback is allowed and makes the button do nothing.
        if (stop) stop();
    });
    top->addWidget(stop_);
    layout->addLayout(top);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setMaximumHeight(6);
    layout->addWidget(bar_);
    amount_ = new QLabel(this);
    amount_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(amount_);
}

std::string CopyingRow::amount(std::int64_t done, std::int64_t of) {
    return FileCardView::size(std::min(done, of)) + " of " + FileCardView::size(of);
}

void CopyingRow::setCopy(const WorkspaceFiles::Copying& copy) {
    // The title is cut in the middle to the width at the time of this call, with 40 pixels as the
    // least: a width of 300 leaves 260, a width of 60 leaves 40. The tooltip keeps the full title.
    title_->setText(title_->fontMetrics().elidedText(QString::fromStdString(copy.title), Qt::ElideMiddle,
                                                     std::max(40, width() - 40)));
    title_->setToolTip(QString::fromStdString(copy.title));
    const bool known = copy.total > 0;
    // A running bar while the whole is unknown; the range is in thousandths, which an int holds.
    bar_->setRange(0, known ? 1000 : 0);
    // 1,200,000 of 3,400,000 bytes gives 352. A count that has run past the total is held to it
    // and gives 1000. The division is reached only with a total above zero.
    if (known) bar_->setValue(static_cast<int>(1000.0 * static_cast<double>(std::min(copy.done, copy.total)) / copy.total));
    amount_->setVisible(known);
    if (known) amount_->setText(QString::fromStdString(amount(copy.done, copy.total)));
}

}  // namespace kestrow
