#pragma once

#include "KestrowUI/Overview/OverviewCardSize.h"

#include <QWidget>

#include <functional>

class QSlider;

namespace kestrow {

// The thin bar under the overview grid: a five-stop slider between a small-grid and a large-grid
// mark, at the bar's trailing end. It keeps no size of its own: it shows the window's and hands
// every move to `setSize`. The slider never takes the keyboard from the grid.
class OverviewSizeBar : public QWidget {
public:
    static inline const char* help = "Card size. Bigger cards show more of each reply.";

    // The size a slider position stands for: rounded to the nearest stop (halves away from
    // zero); a position past either end keeps the current size.
    static OverviewCardSize sizeForStep(double step, OverviewCardSize current);

    explicit OverviewSizeBar(QWidget* parent = nullptr);

    void show(OverviewCardSize size);
    QSlider* slider() const { return slider_; }

    std::function<void(OverviewCardSize)> setSize;

private:
    QSlider* slider_ = nullptr;
    OverviewCardSize size_ = OverviewCardSize::medium;
    bool showing_ = false;
};

}  // namespace kestrow
