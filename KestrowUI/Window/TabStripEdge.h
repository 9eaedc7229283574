#pragma once

#include <QWidget>

namespace kestrow {

// A fade over one end of the tab strip, shown while tabs lie out of sight past that end: the strip
// has no scroll bars, so this is the sign that it scrolls. It takes no clicks. Main thread.
class TabStripEdge final : public QWidget {
public:
    enum class Side { leading, trailing };
    static constexpr int width = 28;

    TabStripEdge(Side side, QWidget* parent);

    Side side() const { return side_; }
    // Which ends hide tabs, for a scroll position between 0 and `maximum`.
    static bool hidesTabs(Side side, int value, int maximum);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Side side_;
};

}  // namespace kestrow
