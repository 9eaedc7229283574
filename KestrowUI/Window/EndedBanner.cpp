#include "KestrowUI/Window/EndedBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace kestrow {

EndedBanner::EndedBanner(QWidget* parent) : QFrame(parent) {
    setObjectName("endedBanner");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    layout->addWidget(icon);
    label_ = new QLabel(this);
    label_->setObjectName("endedBannerText");
    layout->addWidget(label_, 1);
}

std::string EndedBanner::text(const ExitStatus& status, bool stopAsked) {
    if (stopAsked) {
        return "Session stopped.";
    }
    switch (status.form()) {
        case ExitStatus::Form::exited:
            if (status.code().value_or(0) == 0) {
                return "Session ended.";
            }
            return "Session ended with exit code " + std::to_string(*status.code()) + ".";
        case ExitStatus::Form::signalled:
            return "Session ended unexpectedly (signal " + std::to_string(status.signal().value_or(0)) + ").";
        case ExitStatus::Form::connectionLost:
            return "Session ended: the connection to its computer was lost.";
        case ExitStatus::Form::unknown:
            break;
    }
    return "Session ended unexpectedly.";
}

void EndedBanner::show(const ExitStatus& status, bool stopAsked) {
    label_->setText(QString::fromStdString(text(status, stopAsked)));
    setVisible(true);
}

}  // namespace kestrow
