#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Overview/OverviewCard.h"
#include "KestrowUI/Overview/OverviewCardSize.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

class ObservedRender;
class OverviewGrid;
class OverviewHost;
class OverviewSizeBar;

// The overview screen: every open session as a card in a scrolling grid, with the size bar under
// it. The arrow keys move a selection, Return or Space opens it, Escape leaves; a pinch or Ctrl
// with the wheel changes the size. The grid takes the keyboard only when the person asked for the
// overview. While it is on screen its window reads the cards' excerpts.
class SessionOverviewView : public QWidget {
public:
    enum class Direction { left, right, up, down };

    // How many sizes a pinch has moved: every 0.3 of magnification away from 1 is one, cut
    // towards zero, within -5 ... 5; a magnification that is not a number moves none.
    static int pinchSteps(double magnification);
    // The selection after an arrow key, over cards laid out in `columns` columns: nothing
    // selected (or a selection gone) selects the first card; Down from a row above the last
    // without a card under it goes to the last card.
    static std::optional<SessionKey> moved(Direction direction, const std::vector<SessionKey>& cards,
                                           const std::optional<SessionKey>& selected, int columns);

    explicit SessionOverviewView(std::shared_ptr<OverviewHost> host, QWidget* parent = nullptr);
    ~SessionOverviewView() override;

    OverviewGrid* grid() const { return grid_; }
    OverviewSizeBar* sizeBar() const { return sizeBar_; }
    const std::optional<SessionKey>& selected() const { return selected_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void handOnAsk();
    bool handleKey(QKeyEvent* event);
    void setSize(OverviewCardSize size);
    void select(std::optional<SessionKey> key);

    std::shared_ptr<OverviewHost> host_;
    OverviewGrid* grid_ = nullptr;
    OverviewSizeBar* sizeBar_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    std::optional<SessionKey> selected_;
    std::optional<OverviewCardSize> pinchStart_;
    bool onScreen_ = false;
};

}  // namespace kestrow
