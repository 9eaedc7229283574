/*
 * Words and draws the bar that offers to restart an agent still using the colours of an earlier
 * theme. The constructor builds the row once and leaves it hidden; show then fills in the agent's
 * name and reveals it. A click goes out through onRestart, and the bar does not hide itself
 * afterwards.
 */
#include "KestrowUI/Window/EarlierColoursBanner.h"

#include "KestrowUI/Base/PaintStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace kestrow {

std::string EarlierColoursBanner::text(ProviderID provider) {
    const std::string agent{displayName(provider)};
    return "The theme changed after " + agent + " started. " + agent +
           " keeps the colors it chose then until Restart Process, so some of its text may be hard to read.";
}

EarlierColoursBanner::EarlierColoursBanner(QWidget* parent) : QFrame(parent) {
    setObjectName("earlierColoursBanner");
    auto* layout = bannerRow(*this, QFrame::StyledPanel);
    icon_ = new QLabel(this);
    icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    layout->addWidget(icon_);
    label_ = new QLabel(this);
    label_->setObjectName("earlierColoursText");
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    layout->addWidget(label_, 1);
    button_ = new QPushButton("Restart Process", this);
    button_->setObjectName("earlierColoursRestart");
    button_->setToolTip("Quits the CLI and resumes the same conversation in a new process.");
    // The callback is looked up at each click, so it may be set after construction; while it is
    // unset a click does nothing.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (onRestart) onRestart();
    });
    layout->addWidget(button_);
    hide();
}

void EarlierColoursBanner::show(ProviderID provider, bool canRestart) {
    label_->setText(QString::fromStdString(text(provider)));
    button_->setEnabled(canRestart);
    // The two-argument show hides QWidget's own show() in this class, hence setVisible.
    setVisible(true);
}

}  // namespace kestrow
