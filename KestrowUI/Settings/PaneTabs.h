#pragma once

#include <QSize>
#include <QTabWidget>

namespace kestrow {

// A tab widget that tells the size it takes around a page of a given size, as it sets its pages'
// geometry: the settings window is sized so that the page shown gets exactly the size its pane
// asks for. Main thread.
class PaneTabs final : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    QSize around(QSize page) const;
};

}  // namespace kestrow
