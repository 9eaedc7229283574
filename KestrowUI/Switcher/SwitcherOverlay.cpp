#include "KestrowUI/Switcher/SwitcherOverlay.h"

#include "KestrowUI/Base/KeyboardLoan.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Switcher/SessionSwitcherView.h"
#include "KestrowUI/Switcher/SwitcherHost.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {
constexpr int topPadding = 80;
constexpr int sidePadding = 16;
constexpr int backdropAlpha = 40;
}  // namespace

SwitcherOverlay::SwitcherOverlay(std::shared_ptr<SwitcherHost> host, QWidget* parent) : QWidget(parent), host_(std::move(host)) {
    setObjectName("switcherOverlay");
    hide();
    palette_ = new SessionSwitcherView(host_, this);
    palette_->installEventFilter(this);
    parent->installEventFilter(this);
    motion_ = new QVariantAnimation(this);
    motion_->setEasingCurve(QEasingCurve::OutCubic);
    // A stopped animation reports new values as its ends are set: only a run moves the palette.
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (motion_->state() != QAbstractAnimation::Stopped) setShown(value.toDouble());
    });
    // The last frame is the end itself, whatever the timer delivered before.
    connect(motion_, &QAbstractAnimation::finished, this, [this] { setShown(wanted_ ? 1 : 0); });
    renderer_ = new ObservedRender(this, [this] {
        const bool shown = host_->isSwitcherShown();
        if (shown == wanted_) return;
        wanted_ = shown;
        // Going, it lets clicks through at once: the window under it is the person's again.
        setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        // Lent from the person's opening to their closing, not for the palette's slide away.
        lendKeyboard(*this, shown);
        if (shown) {
            setVisible(true);
            place();
            palette_->takeKeyboard();
        }
        moveTo(shown ? 1 : 0);
    });
}

QRect SwitcherOverlay::paletteGeometry(QSize size, int paletteHeight, double shown) {
    const int width = std::max(0, std::min(SessionSwitcherView::widest, size.width() - 2 * sidePadding));
    const int top = static_cast<int>(std::lround(-paletteHeight + (topPadding + paletteHeight) * std::clamp(shown, 0.0, 1.0)));
    return QRect((size.width() - width) / 2, top, width, paletteHeight);
}

void SwitcherOverlay::place() {
    setGeometry(parentWidget()->rect());
    raise();  // above whatever the window made since it showed
    palette_->setGeometry(paletteGeometry(size(), palette_->heightAt(paletteGeometry(size(), 0).width()), shown_));
}

// From wherever the palette stands now, for the part of the way that is left.
void SwitcherOverlay::moveTo(double target) {
    motion_->stop();
    const double left = std::abs(target - shown_);
    if (left <= 0 || !isVisible()) {
        setShown(target);
        return;
    }
    motion_->setStartValue(shown_);
    motion_->setEndValue(target);
    motion_->setDuration(std::max(1, static_cast<int>(std::lround(static_cast<double>(glide.count()) * left))));
    motion_->start();
}

void SwitcherOverlay::setShown(double shown) {
    shown_ = shown;
    const bool moving = shown > 0 && shown < 1;
    // The fade draws the palette through an image: only while it moves.
    if (moving && !fade_) {
        fade_ = new QGraphicsOpacityEffect(palette_);
        palette_->setGraphicsEffect(fade_);
    } else if (!moving && fade_) {
        palette_->setGraphicsEffect(nullptr);  // deletes it
        fade_ = nullptr;
    }
    if (fade_) fade_->setOpacity(shown);
    if (shown <= 0 && !wanted_) {
        hide();
        return;
    }
    if (isVisible()) {
        palette_->setGeometry(paletteGeometry(size(), palette_->heightAt(paletteGeometry(size(), 0).width()), shown));
        update();
    }
}

bool SwitcherOverlay::eventFilter(QObject* watched, QEvent* event) {
    const bool resized = (watched == parentWidget() && event->type() == QEvent::Resize) ||
                         (watched == palette_ && event->type() == QEvent::LayoutRequest);
    if (resized && isVisible()) place();
    return QWidget::eventFilter(watched, event);
}

void SwitcherOverlay::mousePressEvent(QMouseEvent* event) {
    if (!palette_->geometry().contains(event->position().toPoint())) {
        host_->hideSwitcher();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SwitcherOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(backdropAlpha * shown_))));
}

}  // namespace kestrow
