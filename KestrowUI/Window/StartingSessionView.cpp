#include "KestrowUI/Window/StartingSessionView.h"

#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrow {

StartingSessionView::StartingSessionView(QWidget* parent) : QWidget(parent) {
    setObjectName("startingView");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    const QIcon themed = QIcon::fromTheme("utilities-terminal", style()->standardIcon(QStyle::SP_ComputerIcon));
    icon->setPixmap(themed.pixmap(56, 56));
    layout->addWidget(icon);
    auto* heading = new QLabel(QString::fromUtf8(title), this);
    heading->setObjectName("startingTitle");
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* text = new QLabel(QString::fromUtf8(detail), this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);
    layout->addStretch(1);
}

}  // namespace kestrow
