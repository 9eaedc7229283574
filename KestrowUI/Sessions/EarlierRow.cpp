/*
 * Draws a fold row from left to right and words its help and accessibility text. Everything is
 * computed from the arguments, with no state kept between calls, so the caller must pass the same
 * open flag and count to the painting and to the wording.
 */
#include "KestrowUI/Sessions/EarlierRow.h"

#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/SessionRowView.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrow::EarlierRow {

namespace {

// Used only in the help sentences. Nothing here sorts sessions by it, so it has to agree with the
// rule that decides which sessions are folded.
constexpr int workingDays = 7;

// Only exactly one takes the singular: 1 gives "1 session", 0 gives "0 sessions".
std::string counted(int count, const std::string& one, const std::string& many) {
    return count == 1 ? "1 " + one : std::to_string(count) + " " + many;
}

}  // namespace

void paint(QPainter& painter, const QRectF& rect, Fold fold, bool isOpen, const std::optional<ShownState>& mark, double inset,
           const QFont& font, const QPalette& palette) {
    const QColor ink = SessionRowView::secondaryText(palette);
    // x is the running leading edge of the next part. With the rect at 0 and an inset of 8, the
    // open chevron spans 10 to 16, the title starts at 22, and the mark follows 4 past the title's
    // end.
    qreal x = rect.left() + inset;
    const qreal centreY = rect.center().y() + 0.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath chevron;
    if (isOpen) {
        chevron.moveTo(x + 2, centreY - 1.5);
        chevron.lineTo(x + 5, centreY + 1.5);
        chevron.lineTo(x + 8, centreY - 1.5);
    } else {
        chevron.moveTo(x + 3.5, centreY - 3);
        chevron.lineTo(x + 6.5, centreY);
        chevron.lineTo(x + 3.5, centreY + 3);
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
    x += 10 + 4;
    QFont caption = SessionRowView::captionFont(font);
    if (fold == Fold::folders) caption.setWeight(QFont::Normal);
    painter.setFont(caption);
    painter.setPen(ink);
    const QString title = fold == Fold::folders ? QStringLiteral("Earlier Folders") : QStringLiteral("Earlier");
    // The width stops at zero, so a row narrower than its inset does not yield a negative
    // rectangle.
    painter.drawText(QRectF(x, rect.top(), std::max<qreal>(0, rect.right() - x), rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title);
    x += QFontMetricsF(caption).horizontalAdvance(title) + 4;
    // The mark is drawn whenever one is passed, whether the fold is open or not; leaving it out is
    // up to the caller.
    if (mark) StateDot::paint(painter, QRectF(x, centreY - 5, 10, 10), resolvedColor(mark->indicatorColor(), palette), false, 6);
    painter.restore();
}

std::string help(int count) {
    return counted(count, "session", "sessions") + " you haven\u2019t used in your last " + std::to_string(workingDays) +
           " working days";
}

std::string projectsHelp(int count) {
    return counted(count, "folder", "folders") + " with nothing used in your last " + std::to_string(workingDays) +
           " working days";
}

std::string accessibilityValue(const std::string& help, bool isOpen) {
    return help + ", " + (isOpen ? "expanded" : "collapsed");
}

bool appliesToEvery(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::AltModifier); }

// An empty list means no live session and no mark. A first entry without a report still counts as
// live and shows as running; later entries are not looked at.
std::optional<ShownState> liveMark(const std::vector<std::optional<ActivityReport>>& liveActivities) {
    if (liveActivities.empty()) return std::nullopt;
    const auto& first = liveActivities.front();
    return first ? first->state : ShownState::of(ShownState::Kind::running);
}

}  // namespace kestrow::EarlierRow
