/*
 * Draws one session row, for the list through the static `paint` and as a widget of its own where
 * a row stands alone. `titleLine` lays out the title line without painting; `paint` draws from
 * that layout and adds the detail and caption lines, and `machinePlace` reads the same layout to
 * find the computer's icon. The heights in `linesHeight` and the padding in `contentRect` are
 * counted again in `sizeHint`, so these have to change together. A snippet is cut so that its
 * first match stays in view. An accessibility class gives the widget its role, value and press
 * action from the same `SessionRow`.
 */
#include "KestrowUI/Sessions/SessionRowView.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Base/ShownText.h"
#include "KestrowUI/Base/TabularDigits.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/AttentionMark.h"
#include "KestrowUI/Sessions/SessionDate.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr int rowMachineIcon = 11;
// A row standing alone: its padding, and the corners of its selection.
constexpr int aloneHorizontal = 8;
// `sizeHint` adds this twice and `contentRect` takes it off twice, which leaves the text lines
// their full height.
constexpr int aloneVertical = 4;
constexpr qreal selectionRadius = 5;

QColor rowSecondaryText(const QPalette& palette) { return SessionRowView::secondaryText(palette); }
QColor rowTertiaryText(const QPalette& palette) { return fadedColour(palette.color(QPalette::Text), 0.38); }

QFont rowCaptionFont(const QFont& font) { return SessionRowView::captionFont(font); }
QFont rowSmallFont(const QFont& font) { return scaledFont(font, 0.78, static_cast<QFont::Weight>(font.weight())); }

}  // namespace

QColor SessionRowView::secondaryText(const QPalette& palette) { return fadedColour(palette.color(QPalette::Text), 0.55); }

QFont SessionRowView::captionFont(const QFont& font) { return scaledFont(font, 0.88, static_cast<QFont::Weight>(font.weight())); }

// Restores the painter afterwards, unlike `paintCapsule`, so the caller's pen and brush survive.
void SessionRowView::paintSelection(QPainter& painter, const QRectF& whole, const QPalette& palette) {
    QColor fill = palette.color(QPalette::Highlight);
    fill.setAlphaF(0.22f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(whole, selectionRadius, selectionRadius);
    painter.restore();
}

// The 8 is 4 on either side of the centred text. `titleLine` and the list's headers reserve room
// by this width, so it has to stay what `paintCapsule` draws.
qreal SessionRowView::capsuleWidth(const QString& text, const QFont& font) { return QFontMetricsF(font).horizontalAdvance(text) + 8; }

// Returns the width without a gap, which the caller adds. Leaves the painter's pen, brush and font
// changed. The corner radius is half the height, so the ends are round: a font 12 high gives a
// capsule of 14 with radius 7.
qreal SessionRowView::paintCapsule(QPainter& painter, qreal x, qreal centreY, const QString& text, const QFont& font,
                                   const QPalette& palette) {
    const QFontMetricsF metrics(font);
    const qreal width = capsuleWidth(text, font);
    const QRectF capsule(x, centreY - metrics.height() / 2 - 1, width, metrics.height() + 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fadedColour(palette.color(QPalette::Text), 0.09));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setPen(rowSecondaryText(palette));
    painter.setFont(font);
    painter.drawText(capsule, Qt::AlignCenter, text);
    return width;
}

// Mirrors the steps down the row in `paint`: with a title 16 high and a caption font 14 high it is
// 16 + 2 + 14 = 32, and 48 with a state caption. A line added there must be added here too.
qreal SessionRowView::linesHeight(const SessionRow& row, const QFont& font) {
    const qreal title = QFontMetricsF(font).height();
    const qreal caption = QFontMetricsF(rowCaptionFont(font)).height();
    return title + 2 + caption + (row.caption ? 2 + caption : 0);
}

namespace {

// Where the title line's parts stand: the time at the trailing edge, then what stands before it;
// the title and its badges take what is left.
struct TitleLine {
    QString time;
    QRectF timeRect;
    // None when there is no attention or when the state caption is asked for, which carries the
    // mark instead.
    std::optional<QRectF> attention;
    // Empty when the projects found too little room, which is what `paint` tests.
    QString projects;
    QRectF projectsRect;
    QString name;
    QRectF nameRect;
    std::optional<QRectF> machineIcon;
    // Where the first badge starts: right after the title as shown, which can be well before the
    // end of `nameRect`.
    qreal capsulesFrom = 0;
    qreal right = 0;
};

// Works inwards from the right edge, with `right` moving left past each part and a gap of 6. In a
// rect from 0 to 300 with a time 30 wide, `right` is 264; an icon 11 wide takes it to 247 and an
// attention mark to 231. The text starts at 18, so 213 remain for the title, badges and projects.
TitleLine titleLine(const QRectF& rect, const SessionSummary& session, const SessionRow& row, const QFont& font) {
    TitleLine line;
    const qreal textLeft = rect.left() + 18;
    QFont title = font;
    // The same weight as in `paint`; otherwise the title would be cut, and the badges placed, for
    // a width it does not have.
    title.setWeight(row.titleIsBold ? QFont::DemiBold : QFont::Normal);
    const QFontMetricsF titleMetrics(title);
    const QFontMetricsF captionMetrics(rowCaptionFont(font));
    const QFontMetricsF smallMetrics(rowSmallFont(font));
    const qreal height = titleMetrics.height();
    const qreal centre = rect.top() + height / 2;

    line.time = QString::fromStdString(row.timeText);
    const qreal timeWidth = TabularDigits::width(captionMetrics, line.time);
    line.timeRect = QRectF(rect.right() - timeWidth, rect.top(), timeWidth, height);
    qreal right = rect.right() - timeWidth - 6;
    // The computer's icon stands before the date, and names the computer by its help.
    if (row.machine) {
        const qreal width = MachineSymbols::badgeWidth(*row.machine, rowMachineIcon);
        line.machineIcon = QRectF(right - width, centre - rowMachineIcon / 2.0, width, rowMachineIcon);
        right -= width + 6;
    }
    if (row.attention && !row.showsStateCaption) {
        // On whole pixels, so the symbol looks the same wherever it stands.
        line.attention = QRectF(std::round(right - 10), std::round(centre - 5), 10, 10);
        // The mark's 10 and a gap of 6.
        right -= 16;
    }
    qreal badgesWidth = 0;
    // The 14 is the capsule's padding of 8 and the gap of 6 after it.
    for (const auto& badge : row.badges) badgesWidth += smallMetrics.horizontalAdvance(QString::fromStdString(badge)) + 14;

    const QString name = shownText(session.displayName);
    // The user projects give way first: they take only what the whole title and badges leave.
    if (!row.projectNamesText.empty()) {
        const qreal wanted = titleMetrics.horizontalAdvance(name) + badgesWidth + 8;
        const qreal room = right - textLeft - wanted;
        // Below this the names would be little more than an ellipsis, so they are left out. With
        // 213 free, a title of 100 and badges of 44, the room is 213 - 152 = 61 and they show; a
        // title of 140 leaves 21 and they do not.
        if (room > 24) {
            line.projects = captionMetrics.elidedText(shownText(row.projectNamesText), Qt::ElideRight, room);
            const qreal width = captionMetrics.horizontalAdvance(line.projects);
            line.projectsRect = QRectF(right - width, rect.top(), width, height);
            right -= width + 6;
        }
    }

    // The badges' room is taken off first, but the title keeps at least 40 in a very narrow row;
    // `paint` then leaves out badges.
    const qreal titleRoom = std::max<qreal>(40, right - textLeft - badgesWidth);
    line.name = titleMetrics.elidedText(name, Qt::ElideMiddle, titleRoom);
    line.nameRect = QRectF(textLeft, rect.top(), titleRoom, height);
    qreal x = textLeft + titleMetrics.horizontalAdvance(line.name) + 6;
    line.capsulesFrom = x;
    line.right = right;
    return line;
}

}  // namespace

std::optional<QRectF> SessionRowView::machinePlace(const QRectF& content, const SessionSummary& session, const SessionRow& row,
                                                   const QFont& font) {
    // Running the whole layout again keeps the help's area on the icon as drawn, whatever else
    // stands in the title line.
    return titleLine(content, session, row, font).machineIcon;
}

void SessionRowView::paint(QPainter& painter, const QRectF& rect, const SessionSummary& session, const SessionRow& row,
                           const QFont& font, const QPalette& palette) {
    // The state dot, in a 10-point column, at the title's height.
    QColor dot = resolvedColor(row.indicatorColor, palette);
    // Multiplied rather than set, so a colour that is already translucent keeps its own share of
    // the opacity.
    dot.setAlphaF(dot.alphaF() * static_cast<float>(row.indicatorOpacity));
    StateDot::paint(painter, QRectF(rect.left(), rect.top() + 2, 10, 12), dot, row.isRing, 7);
    const qreal textLeft = rect.left() + 18;

    QFont title = font;
    title.setWeight(row.titleIsBold ? QFont::DemiBold : QFont::Normal);
    const QFont caption = rowCaptionFont(font);
    const QFont small = rowSmallFont(font);
    const QFontMetricsF titleMetrics(title);
    const QFontMetricsF captionMetrics(caption);
    const qreal titleLineHeight = titleMetrics.height();
    const qreal titleCentre = rect.top() + titleLineHeight / 2;

    const TitleLine line = titleLine(rect, session, row, font);
    painter.setFont(caption);
    painter.setPen(rowSecondaryText(palette));
    TabularDigits::draw(painter, line.timeRect, Qt::AlignRight, line.time);
    // `titleLine` sets this place only when the row has an attention, so the dereference below
    // holds.
    if (line.attention) {
        AttentionMark::paint(painter, *line.attention, *row.attention, palette);
    }
    if (!line.projects.isEmpty()) {
        painter.setPen(rowTertiaryText(palette));
        painter.drawText(line.projectsRect, Qt::AlignRight | Qt::AlignVCenter, line.projects);
    }

    painter.setFont(title);
    // A session whose folder is missing keeps its place, with its title in the secondary colour.
    const bool dimmed = session.availability == SessionAvailability::folderMissing;
    painter.setPen(dimmed ? rowSecondaryText(palette) : palette.color(QPalette::Text));
    painter.drawText(line.nameRect, Qt::AlignLeft | Qt::AlignVCenter, line.name);
    qreal x = line.capsulesFrom;
    if (line.machineIcon) {
        // The pixmap is asked for at the device's pixel ratio, so it stays sharp on a high-density
        // screen.
        painter.drawPixmap(line.machineIcon->topLeft(), MachineSymbols::badgePixmap(*row.machine, rowMachineIcon, markInk(palette),
                                                                                     painter.device()->devicePixelRatioF()));
    }
    for (const auto& badge : row.badges) {
        // Ends the run at the first badge that would start less than 20 before the trailing parts,
        // so badges are lost from the last backwards.
        if (x > line.right - 20) break;
        x += paintCapsule(painter, x, titleCentre, QString::fromStdString(badge), small, palette) + 6;
    }

    // The detail line: the agent's mark, the project and segments, then the snippet or preview.
    const qreal detailTop = rect.top() + titleLineHeight + 2;
    ProviderMark::paint(painter, QRectF(textLeft, detailTop + (captionMetrics.height() - 11) / 2, 11, 11), session.provider, palette);
    painter.setFont(caption);
    painter.setPen(rowSecondaryText(palette));
    // The mark's 11 and a gap of 6; `detailWidth` counts the same 17.
    const qreal detailLeft = textLeft + 17;
    const qreal detailWidth = rect.right() - detailLeft;
    const QString detail = shownDetail(row, font, detailWidth);
    painter.drawText(QRectF(detailLeft, detailTop, detailWidth, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, detail);

    // The state caption, coloured and marked by an attention.
    if (row.caption) {
        const qreal captionTop = detailTop + captionMetrics.height() + 2;
        qreal left = textLeft;
        QColor colour = rowSecondaryText(palette);
        if (row.caption->attention) {
            colour = resolvedColor(attentionColor(*row.caption->attention), palette);
            AttentionMark::paint(painter, QRectF(left, captionTop + (captionMetrics.height() - AttentionMark::size) / 2, AttentionMark::size, AttentionMark::size),
                                 *row.caption->attention, palette);
            // The words move past the mark; without an attention they start in line with the
            // title.
            left += 14;
        }
        painter.setFont(caption);
        painter.setPen(colour);
        const QString words = captionMetrics.elidedText(QString::fromStdString(row.caption->text), Qt::ElideRight, rect.right() - left);
        painter.drawText(QRectF(left, captionTop, rect.right() - left, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, words);
    }
}

// Without highlights the whole detail text is cut at its end. With them the lead stays whole and
// the snippet alone is fitted, since a plain cut could hide the match.
QString SessionRowView::shownDetail(const SessionRow& row, const QFont& font, qreal width) {
    const QFont caption = rowCaptionFont(font);
    const QFontMetricsF metrics(caption);
    if (row.snippetHighlights.empty()) return metrics.elidedText(shownText(row.detailText), Qt::ElideRight, width);
    // The snippet keeps its match in sight in what the lead leaves of the line.
    const QString lead = row.detailLead.empty() ? QString() : shownText(row.detailLead) + QStringLiteral("  ");
    // The two spaces counted with the lead are the separator `SessionRow::make` uses, so the line
    // reads the same with and without highlights. The lead may be wider than the line, hence the
    // floor of 0 below.
    const int room = static_cast<int>(width - metrics.horizontalAdvance(lead));
    return lead + fittedSnippet(row.detailTail, row.snippetHighlights, QFontMetrics(caption), std::max(room, 0));
}

qreal SessionRowView::detailWidth() const {
    const int horizontal = row_.isListRow ? 0 : aloneHorizontal;
    // Must come to the width `paint` gives the detail line: 18 for the dot's column and 17 for the
    // agent's mark. A widget 300 wide gives 300 - 16 - 35 = 249 standing alone, and 265 in a list.
    return width() - 2 * horizontal - 18 - 17;
}

// Prefers the snippet whole, then cut at its end if the first match still shows, and starts it
// later only when that cut would hide the match. Later matches are not considered.
QString SessionRowView::fittedSnippet(const std::string& snippet, const std::vector<SearchHit::TextRange>& highlights,
                                      const QFontMetrics& metrics, int width) {
    const QString whole = shownText(snippet);
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    const QString cutAtEnd = metrics.elidedText(whole, Qt::ElideRight, width);
    if (highlights.empty()) return cutAtEnd;
    // The ranges count bytes of the snippet; the shown text drops some characters of it.
    const auto shownLength = [&](std::size_t bytes) { return shownText(std::string_view(snippet).substr(0, bytes)).size(); };
    // A byte offset becomes a position in the shown text by measuring the shown form of everything
    // before it. In "é fix" the match starts at byte 3 but, with nothing dropped, at position 2,
    // because "é" takes two bytes.
    const qsizetype begin = shownLength(highlights.front().begin);
    const qsizetype end = shownLength(highlights.front().end);
    // All of the line cut at its end but its ellipsis.
    if (cutAtEnd.size() - 1 >= end) return cutAtEnd;
    constexpr qsizetype contextBefore = 12;
    // Keeps up to 12 positions before the match as context: a match at 40 starts the text at 28,
    // one at 12 or less starts it at 0.
    qsizetype from = std::max<qsizetype>(0, begin - contextBefore);
    if (from == 0) return cutAtEnd;  // a match longer than the line: its start shows
    // Starting on the second half of a surrogate pair would show a broken character, so the start
    // moves past it.
    if (from < whole.size() && whole[from].isLowSurrogate()) ++from;
    // The leading ellipsis is part of the text being fitted, so its width counts; the end can be
    // cut with one as well.
    return metrics.elidedText(QStringLiteral("\u2026") + whole.mid(from), Qt::ElideRight, width);
}

namespace {

// The row speaks as one element: its label, the snippet or preview as its value and, standing
// alone, the button it is, which a press acts on as a plain click does. A row in the list is the
// list's item and no button.
class AccessibleSessionRow final : public QAccessibleWidget {
public:
    // The role is settled when the interface is made, from the row the widget holds then.
    explicit AccessibleSessionRow(SessionRowView* row)
        : QAccessibleWidget(row, row->row().isListRow ? QAccessible::ListItem : QAccessible::Button) {}

    // The name is left to the base class, which finds the accessible name the widget's constructor
    // sets.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return QString::fromStdString(view()->row().accessibilityValue);
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        if (view()->row().isListRow) return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // Repeats the test of `actionNames`, so a press asked of a list row goes to the base class
        // and does not click.
        if (action == pressAction() && !view()->row().isListRow) {
            view()->press(true);
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    // The cast relies on `accessibleSessionRow`, which builds this class for a `SessionRowView`
    // alone.
    SessionRowView* view() const { return static_cast<SessionRowView*>(widget()); }
};

// Returning null for other objects leaves them to Qt's other factories.
QAccessibleInterface* accessibleSessionRow(const QString&, QObject* object) {
    auto* row = qobject_cast<SessionRowView*>(object);
    return row ? new AccessibleSessionRow(row) : nullptr;
}

}  // namespace

SessionRowView::SessionRowView(SessionSummary session, SessionRow row, std::function<void(bool)> clicked, QWidget* parent)
    : PressableRow(std::move(clicked), parent), session_(std::move(session)), row_(std::move(row)) {
    // Before the first change is told to accessibility, which asks for the row's interface and
    // keeps the one it gets.
    [[maybe_unused]] static const bool speaks = [] {
        // A static's initialiser runs once, so the factory is installed with the first row and not
        // again for later ones.
        QAccessible::installFactory(&accessibleSessionRow);
        return true;
    }();
    setObjectName("sessionRow");
    // A layout may widen the row but keeps it at the height of `sizeHint`.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QString::fromStdString(row_.help));
    setAccessibleName(QString::fromStdString(row_.accessibilityLabel));
}

QSize SessionRowView::sizeHint() const {
    const int padding = row_.isListRow ? 0 : aloneVertical;
    // Rounded up so that the last line is not clipped: lines of 31.4 give 32, and 40 with the
    // padding of a row standing alone.
    return {200, static_cast<int>(std::ceil(linesHeight(row_, font()))) + 2 * padding};
}

QSize SessionRowView::minimumSizeHint() const { return {100, sizeHint().height()}; }

void SessionRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF whole = rect();
    // The selection fills the whole widget and goes first, so the content lies on top of it,
    // inside the padding.
    if (row_.isSelected && !row_.isListRow) paintSelection(painter, whole, palette());
    paint(painter, contentRect(), session_, row_, font(), palette());
}

QRectF SessionRowView::contentRect() const {
    const int horizontal = row_.isListRow ? 0 : aloneHorizontal;
    const int vertical = row_.isListRow ? 0 : aloneVertical;
    return QRectF(rect()).adjusted(horizontal, vertical, -horizontal, -vertical);
}

bool SessionRowView::event(QEvent* event) {
    // A row standing alone lets its computer's icon name the computer; in a list the row's help
    // says it.
    if (row_.machine && !row_.isListRow) {
        const auto place = machinePlace();
        // A true result ends the event here, so the row's own tooltip does not follow; anything
        // else goes on to `PressableRow`.
        if (place && MachineSymbols::showsBadgeHelp(event, this, *row_.machine, *place)) return true;
    }
    return PressableRow::event(event);
}



}  // namespace kestrow
