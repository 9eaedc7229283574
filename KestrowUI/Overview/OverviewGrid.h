#pragma once

#include "KestrowBase/Time.h"
#include "KestrowUI/Overview/OverviewCardView.h"

#include <QAbstractScrollArea>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QPixmap>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrow {

// The overview's scrolling grid of cards. Columns take the widths their size allows, as many as
// fit; only the cards in sight are painted, and each card's painting is kept while its inputs
// stay equal. The card at the top of the view stays there when the size changes.
class OverviewGrid : public QAbstractScrollArea {
public:
    static constexpr double padding = 18;
    static constexpr double spacing = 14;

    // The width range of one column in a grid this wide: the size's own, except that a grid
    // narrower than the size's least width gives its one column all the room inside the padding.
    static std::pair<double, double> cardWidths(OverviewCardSize size, double width);
    // How many columns fit in that width (at least one).
    static int columns(OverviewCardSize size, double width);
    // Where card `index` stands, in the grid's own coordinates (the top of its content at 0).
    static QRectF cardRect(OverviewCardSize size, double width, int index);
    static double contentHeight(OverviewCardSize size, double width, int count);

    explicit OverviewGrid(QWidget* parent = nullptr);

    void show(std::vector<OverviewCard> cards, OverviewCardSize size, std::optional<SessionKey> selected);
    const std::vector<OverviewCard>& cards() const { return cards_; }
    OverviewCardSize size() const { return size_; }
    // The card at the top of the visible part.
    std::optional<SessionKey> topCard() const;
    // At once, or eased out over `glide` (the selection followed, the top card kept after a
    // size step).
    void scrollToCard(const SessionKey& key, bool toTop, std::chrono::milliseconds glide = std::chrono::milliseconds(0));
    static constexpr std::chrono::milliseconds selectionGlide{120};
    static constexpr std::chrono::milliseconds resizeGlide{180};
    // Cards glide from where they stood to their new places when the layout changes (a size
    // step, a card added, gone or moved); a card new to the grid fades in at its place.
    static constexpr std::chrono::milliseconds relayoutGlide{180};
    // A frame paints cards afresh for this long at most: past it, a card that has an earlier
    // painting (another size, another hover) is drawn from that one, stretched to its place,
    // and the next frame goes on painting. A size step over cards of long replies thus never
    // holds a frame for every card in sight; a card never painted is always painted.
    static constexpr std::chrono::milliseconds framePaintBudget{6};
    // The last frame drew a card from an earlier painting; another frame is on its way.
    bool isCatchingUp() const { return earlierDrawn_ > 0; }
    // Where the card is drawn now, in the grid's own coordinates, and how opaque; none when the
    // card is not in the grid. Equal to `cardRect` once no relayout is under way.
    std::optional<std::pair<QRectF, double>> drawnCard(const SessionKey& key) const;
    // The relayout's animation (the tests hold it still at a chosen moment).
    QVariantAnimation* relayout() const { return relayout_; }
    std::optional<SessionKey> cardAt(const QPoint& viewportPoint) const;
    // Paintings kept and paintings made since the grid was built (for the speed checks).
    int paintingsMade() const { return paintingsMade_; }

    std::function<void(const SessionSummary&)> onOpen;
    std::function<std::string(const MachineID&)> copyWords;
    std::function<Date()> now;
    // Asked first for every key press; true when it was handled.
    std::function<bool(QKeyEvent*)> onKey;
    // A pinch's magnification as it goes (1 at its start), and its end.
    std::function<void(double)> onPinch;
    std::function<void()> onPinchEnd;
    // Ctrl with the wheel steps the card size.
    std::function<void(int)> onSizeStep;
    std::function<void(double)> onWidth;
    std::function<void()> onFocusChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Painted {
        OverviewCardView::Inputs inputs;
        QSize size;
        qreal ratio = 1;
        QPixmap pixmap;
    };
    void updateScrollRange();
    const OverviewCard* card(const SessionKey& key) const;
    int indexOf(const SessionKey& key) const;
    const QPixmap& painting(const OverviewCardView::Inputs& inputs, const QSizeF& size);
    // The card's kept painting when it is one of these inputs at this size.
    const QPixmap* currentPainting(const OverviewCardView::Inputs& inputs, const QSizeF& size) const;
    QSize paintedSize(const QSizeF& size) const;

    std::vector<OverviewCard> cards_;
    OverviewCardSize size_ = OverviewCardSize::medium;
    std::optional<SessionKey> selected_;
    std::optional<SessionKey> hovered_;
    std::optional<SessionKey> pressed_;
    std::unordered_map<SessionKey, Painted> painted_;
    double pinchMagnification_ = 1;
    int paintingsMade_ = 0;
    int earlierDrawn_ = 0;
    void scrollTo(int value, std::chrono::milliseconds glide);
    // Starts the relayout glide from where every card stands now to where the new layout puts it.
    void glideCards(std::unordered_map<SessionKey, QRectF> from);
    std::unordered_map<SessionKey, QRectF> drawnRects() const;
    std::pair<QRectF, double> drawnAt(int index) const;
    QPropertyAnimation* glide_ = nullptr;
    QVariantAnimation* relayout_ = nullptr;
    // Where each card stood when the relayout under way began; a card missing here is new.
    std::unordered_map<SessionKey, QRectF> relayoutFrom_;
    double relayoutProgress_ = 1;
};

}  // namespace kestrow
