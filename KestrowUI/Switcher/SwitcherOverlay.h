#pragma once

#include <QWidget>

#include <chrono>
#include <memory>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kestrow {

class ObservedRender;
class SessionSwitcherView;
class SwitcherHost;

// The switcher over the whole window while the window's model shows it: a dimmed backdrop (a
// click on it closes the switcher) with the palette near the top, 80 pixels down and at least
// 16 from either side. The palette comes down from the top edge as it fades in, and goes back
// the same way; while it goes, clicks and keys already reach the window under it. The overlay
// is the window's cover while it shows: its field keeps the keyboard until it closes.
class SwitcherOverlay : public QWidget {
public:
    static constexpr std::chrono::milliseconds glide{120};

    SwitcherOverlay(std::shared_ptr<SwitcherHost> host, QWidget* parent);

    SessionSwitcherView* panel() const { return palette_; }
    // Where the palette stands in an overlay of `size`, `shown` of the way in (1: in place,
    // 0: just above the top edge).
    static QRect paletteGeometry(QSize size, int paletteHeight, double shown = 1);
    // How far in the palette is, and its entry's or exit's animation (the tests hold it still).
    double shown() const { return shown_; }
    QVariantAnimation* motion() const { return motion_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void moveTo(double target);
    void setShown(double shown);

    std::shared_ptr<SwitcherHost> host_;
    SessionSwitcherView* palette_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    QVariantAnimation* motion_ = nullptr;
    QGraphicsOpacityEffect* fade_ = nullptr;
    bool wanted_ = false;
    double shown_ = 0;
};

}  // namespace kestrow
