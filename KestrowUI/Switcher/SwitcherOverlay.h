#pragma once

#include <QWidget>

#include <memory>

namespace kestrow {

class ObservedRender;
class SessionSwitcherView;
class SwitcherHost;

// The switcher over the whole window while the window's model shows it: a dimmed backdrop (a
// click on it closes the switcher) with the palette near the top, 80 pixels down and at least
// 16 from either side.
class SwitcherOverlay : public QWidget {
public:
    SwitcherOverlay(std::shared_ptr<SwitcherHost> host, QWidget* parent);

    SessionSwitcherView* panel() const { return palette_; }
    // Where the palette stands in an overlay of `size`.
    static QRect paletteGeometry(QSize size, int paletteHeight);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    std::shared_ptr<SwitcherHost> host_;
    SessionSwitcherView* palette_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
