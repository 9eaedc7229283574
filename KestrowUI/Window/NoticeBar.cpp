/*
 * Builds a one-row bar of icon, message and buttons, and makes accessibility see it as a single
 * element. The static makers choose the symbol, the line limit and the buttons; each button goes
 * through addControl, which both lays it out and records it. The accessible interface reads that
 * same record to offer and run the actions, so a button added any other way would be seen but not
 * offered.
 */
#include "KestrowUI/Window/NoticeBar.h"

#include "KestrowUI/Base/LineLimitedLabel.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Common/ToolbarIcons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace kestrow {

namespace {

// Accessibility reads a bar as one element: its message, with its controls as the element's
// actions, so the message and what can be done about it are heard together.
class AccessibleNoticeBar final : public QAccessibleWidget {
public:
    explicit AccessibleNoticeBar(NoticeBar* bar) : QAccessibleWidget(bar, QAccessible::Grouping) {}

    QString text(QAccessible::Text kind) const override {
        // Takes the full text, not what the line limit leaves visible.
        if (kind == QAccessible::Name) return bar()->messageLabel()->fullText();
        return QAccessibleWidget::text(kind);
    }
    // The message and buttons are reported as no children at all, or they would be read a second
    // time beside the bar's own name and actions. The four overrides have to agree on this.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QStringList actionNames() const override {
        QStringList names;
        // Action names are the buttons' accessible names, and doAction finds a button by the same
        // name, so names within one bar must differ: two alike would both be clicked.
        for (const QAbstractButton* control : bar()->controls()) names << control->accessibleName();
        return names;
    }
    void doAction(const QString& action) override {
        for (QAbstractButton* control : bar()->controls()) {
            // click() takes the same path as the mouse, so a disabled button stays without effect.
            // The click may dismiss the bar while this loop still runs, so whoever removes the bar
            // must delete it later, not at once.
            if (control->accessibleName() == action) control->click();
        }
    }

private:
    // The cast holds because the constructor accepts nothing but a NoticeBar.
    NoticeBar* bar() const { return static_cast<NoticeBar*>(widget()); }
};

// Qt asks an installed factory about objects of other classes too; null leaves those to the other
// factories.
QAccessibleInterface* accessibleNoticeBar(const QString&, QObject* object) {
    auto* bar = qobject_cast<NoticeBar*>(object);
    return bar ? new AccessibleNoticeBar(bar) : nullptr;
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    setSmallControlSize(*button);
    return button;
}

}  // namespace

NoticeBar::NoticeBar(const std::string& symbol, const std::string& message, int lineLimit, QWidget* parent)
    : QFrame(parent), lineLimit_(lineLimit) {
    // Before the bar is first told to accessibility, which keeps the interface it gets first.
    [[maybe_unused]] static const bool speaks = [] {
        // The static initialiser runs once, with the first bar, however many are made; installing
        // per bar would pile up factories.
        QAccessible::installFactory(&accessibleNoticeBar);
        return true;
    }();
    setObjectName("noticeBar");
    // Takes the full width but only the height its contents ask for.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    QPalette faint = palette();
    QColor fill = faint.color(QPalette::WindowText);
    fill.setAlphaF(0.04F);
    QColor base = faint.color(QPalette::Window);
    // Mixes 4% of the text colour into the window colour by hand, giving an opaque fill: black
    // text on a white window gives 0.96 per channel, about 245 of 255. A translucent fill would
    // let the panes show through where the bar lies over them.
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
    icon->setAccessibleName(QString());  // it only decorates the message
    row->addWidget(icon, 0, Qt::AlignVCenter);
    message_ = new LineLimitedLabel(lineLimit, this);
    message_->setObjectName("noticeMessage");
    message_->setFont(scaledFont(font(), calloutScale));
    message_->setFullText(QString::fromStdString(message));
    // Only the message stretches, which pushes the buttons to the far end.
    row->addWidget(message_, 1);
    row->addSpacing(4);
    setAccessibleName(QString::fromStdString(message));
}

void NoticeBar::addControl(QAbstractButton* control) {
    // A button with only an icon has no text to fall back on, so it must be given its accessible
    // name before it comes here.
    if (control->accessibleName().isEmpty()) control->setAccessibleName(control->text());
    layout()->addWidget(control);
    // Layout order and recorded order stay the same. The pointers do not own: each button is a
    // child of the bar and lives as long as it does.
    controls_.push_back(control);
}

void NoticeBar::addDismissButton(std::function<void()> dismiss) {
    auto* close = new QToolButton(this);
    close->setObjectName("noticeDismiss");
    close->setAutoRaise(true);
    close->setIcon(toolbarIcon("dismiss", palette().color(QPalette::WindowText)));
    close->setToolTip("Dismiss");
    close->setAccessibleName("Dismiss");
    // The action is run unchecked, so callers must pass one that is not empty.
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
    // Three lines are allowed here, against two for the other bars.
    auto* bar = new NoticeBar("phone", message, 3, parent);
    if (opensSettings) {
        auto* link = smallButton("Open Settings…", bar);
        link->setObjectName("noticeOpenSettings");
        link->setFlat(true);
        connect(link, &QPushButton::clicked, bar, [openSettings = std::move(openSettings)] {
            // The link depends on the flag alone, so the action may be empty; a click then does
            // nothing.
            if (openSettings) openSettings();
        });
        bar->addControl(link);
    }
    // Without an action the button is left out, so this bar, unlike the others, can be one the
    // person cannot dismiss.
    if (dismiss) {
        auto* gotIt = smallButton("Got it", bar);
        gotIt->setObjectName("noticeGotIt");
        connect(gotIt, &QPushButton::clicked, bar, [dismiss = std::move(dismiss)] { dismiss(); });
        bar->addControl(gotIt);
    }
    return bar;
}

}  // namespace kestrow
