#pragma once

#include <QSize>
#include <QTabWidget>

namespace kestrow {

// A tab widget that tells the size it takes around a page of a given size, as it sets its pages'
// geometry: the settings window is sized so that the page shown gets exactly the size its pane
// asks for. It draws its frame as QTabWidget does, clipped to the paint's rectangle: without a
// clip of its own, the raster engine strokes the frame's long sides a pixel span at a time over
// its thread pool, a tenth of the window's first paint. Main thread.
class PaneTabs final : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    QSize around(QSize page) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrow
