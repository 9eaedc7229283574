#include "KestrowUI/Window/NoticeBar.h"

#include "KestrowUI/Base/LineLimitedLabel.h"

#include "KestrowUI/Common/ToolbarIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace kestrow {

namespace {

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    return button;
}

}  // namespace

NoticeBar::NoticeBar(const std::string& symbol, const std::string& message, int lineLimit, QWidget* parent)
    : QFrame(parent), lineLimit_(lineLimit) {
    setObjectName("noticeBar");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    QPalette faint = palette();
    QColor fill = faint.color(QPalette::WindowText);
    fill.setAlphaF(0.04F);
    QColor base = faint.color(QPalette::Window);
    faint.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * (1 - fill.alphaF()) + fill.redF() * fill.alphaF(),
                                                      base.greenF() * (1 - fill.alphaF()) + fill.greenF() * fill.alphaF(),
                                                      base.blueF() * (1 - fill.alphaF()) + fill.blueF() * fill.alphaF()));
    setPalette(faint);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6F);
    icon->setPixmap(toolbarIcon(symbol, secondary).pixmap(16, 16));
    icon->setAccessibleName(QString());
    row->addWidget(icon, 0, Qt::AlignVCenter);
    message_ = new LineLimitedLabel(lineLimit, this);
    message_->setObjectName("noticeMessage");
    message_->setFullText(QString::fromStdString(message));
    row->addWidget(message_, 1);
    row->addSpacing(4);
    setAccessibleName(QString::fromStdString(message));
}

void NoticeBar::addControl(QWidget* control) {
    layout()->addWidget(control);
}

void NoticeBar::addDismissButton(std::function<void()> dismiss) {
    auto* close = new QToolButton(this);
    close->setObjectName("noticeDismiss");
    close->setAutoRaise(true);
    close->setIcon(toolbarIcon("dismiss", palette().color(QPalette::WindowText)));
    close->setToolTip("Dismiss");
    close->setAccessibleName("Dismiss");
    connect(close, &QToolButton::clicked, this, [dismiss = std::move(dismiss)] { dismiss(); });
    addControl(close);
}

NoticeBar* NoticeBar::arrangement(const std::string& message, std::function<void()> dismiss, QWidget* parent) {
    auto* bar = new NoticeBar("arrange", message, 2, parent);
    bar->addDismissButton(std::move(dismiss));
    return bar;
}

NoticeBar* NoticeBar::linkNotOpened(const std::string& message, std::function<void()> dismiss, QWidget* parent) {
    auto* bar = new NoticeBar("globe", message, 2, parent);
    bar->addDismissButton(std::move(dismiss));
    return bar;
}

NoticeBar* NoticeBar::phoneConsole(const std::string& message, bool opensSettings, std::function<void()> dismiss,
                                   std::function<void()> openSettings, QWidget* parent) {
    auto* bar = new NoticeBar("phone", message, 3, parent);
    if (opensSettings) {
        auto* link = smallButton("Open Settings…", bar);
        link->setObjectName("noticeOpenSettings");
        link->setFlat(true);
        connect(link, &QPushButton::clicked, bar, [openSettings = std::move(openSettings)] {
            if (openSettings) openSettings();
        });
        bar->addControl(link);
    }
    if (dismiss) {
        auto* gotIt = smallButton("Got it", bar);
        gotIt->setObjectName("noticeGotIt");
        connect(gotIt, &QPushButton::clicked, bar, [dismiss = std::move(dismiss)] { dismiss(); });
        bar->addControl(gotIt);
    }
    return bar;
}

}  // namespace kestrow
