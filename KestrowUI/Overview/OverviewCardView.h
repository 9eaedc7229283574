#pragma once

#include "KestrowBase/Time.h"
#include "KestrowUI/Overview/OverviewCard.h"
#include "KestrowUI/Overview/OverviewCardSize.h"

#include <QColor>
#include <QRectF>

#include <functional>
#include <optional>
#include <string>

class QFont;
class QPainter;
class QPalette;

namespace kestrow {

// One card of the overview, painted: a header with the session's liveness, agent, folder, name
// and marks; a panel in its terminal's colours with the latest prompt on a strip and the end of
// the latest reply under it; a footer with its state in words and the time of its latest turn.
// The decisions are pure functions; `paint` only draws them.
struct OverviewCardView {
    // What a card paints; two cards that give equal inputs paint alike, so a grid keeps its
    // painting while they stay equal.
    struct Inputs {
        OverviewCard card;
        OverviewCardSize size = OverviewCardSize::medium;
        bool isSelected = false;
        bool isHovering = false;
        bool isPressed = false;
        bool operator==(const Inputs&) const = default;
    };
    // The card's own edge, and the selection ring's reach outside it.
    static constexpr double cornerRadius = 10;
    static constexpr double ringReach = 3.5;
    static constexpr double pressedOpacity = 0.82;
    static constexpr double fadeHeight = 28;
    static inline const std::string saidAtHelp = "When this was said";

    struct Outline {
        QColor color;
        double width = 1;
        bool operator==(const Outline&) const = default;
    };
    // An attention's colour at 85 %, 1.5 wide; else the separator, full while hovered.
    static Outline outline(const OverviewCard& card, bool isHovering, const QPalette& palette);
    // The reply shown on a card of this size: the read reply's end within the size's budget.
    static std::optional<std::string> shownReply(const OverviewCard& card, OverviewCardSize size);
    // What stands in the reply area when there is no reply to show; none leaves it empty.
    static std::optional<std::string> replyMessage(const OverviewCard& card, const std::function<std::string(const MachineID&)>& copyWords);
    // The folder line: the folder as the list names it, else the project's name, else "No folder".
    static std::string folderLine(const OverviewCard& card);
    // The time of the latest turn, worded as the session list words dates; none without one.
    static std::optional<std::string> saidAt(const OverviewCard& card, Date now);
    // Where that time stands in a card painted at `rect` with `font` as its base font, at the
    // right of the footer; none without a time.
    static std::optional<QRectF> saidAtPlace(const QRectF& rect, const OverviewCard& card, const QFont& font, Date now);
    // Where the computer's icon stands in the header of a card painted at `rect` with `font` as its
    // base font; none for a card of this computer.
    static std::optional<QRectF> machinePlace(const QRectF& rect, const OverviewCard& card, const QFont& font);
    // The help over a point of a card painted at `rect`: the time's over the time, the computer's
    // over its icon, else the other window's for a card shown there; none elsewhere.
    static std::optional<std::string> helpAt(const QPointF& point, const QRectF& rect, const OverviewCard& card,
                                             const QFont& font, Date now);
    // The card's visible texts for a screen reader, joined by ". ".
    static std::string accessibleLabel(const OverviewCard& card, const std::optional<std::string>& shownReply);

    static void paint(QPainter& painter, const QRectF& rect, const Inputs& inputs, const QPalette& palette,
                      const std::function<std::string(const MachineID&)>& copyWords, Date now);
};

}  // namespace kestrow
