/*
 * Paints one overview card and gives the texts, places and help that belong to it. `paint` goes
 * from back to front: body, edge and selection ring, then header and footer, then the conversation
 * panel in the height these two leave. `headerOf` and `footerOf` fix the bands, and both `paint`
 * and the places behind `helpAt` are worked out from them, so help lies over what was drawn as
 * long as both get the same rectangle, base font and `now`. Nothing is kept between calls.
 */
#include "KestrowUI/Overview/OverviewCardView.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Base/ShownText.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/AttentionMark.h"
#include "KestrowUI/Files/InFrontHighlight.h"
#include "KestrowUI/Sessions/LiveDot.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/ShownElsewhereBadge.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>
#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrow {

namespace {

// In pixels. `mono` casts it to int for `setPixelSize`, so a fraction put here would be dropped.
constexpr double monoSize = 11;

// Needs a base font sized in points: `pointSizeF` is -1 for a font sized in pixels, and the floor
// of 6 would then win whatever the factor. With a 13 point base, 0.8 gives 10.4; with a 7 point
// base it gives 5.6, held at 6.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(std::max(6.0, base.pointSizeF() * factor));
    font.setWeight(weight);
    return font;
}

QFont mono(QFont::Weight weight = QFont::Normal) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(static_cast<int>(monoSize));
    font.setWeight(weight);
    return font;
}

// Multiplies the colour's own alpha instead of replacing it, so a palette colour that is already
// half transparent, scaled by 0.6, ends at 0.3.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

// Lines of `text` wrapped to `width`, as laid out; `extraSpacing` goes between lines.
struct Laid {
    // Held by pointer because a QTextLayout cannot be copied or moved, while `laidOut` returns
    // this struct by value.
    std::unique_ptr<QTextLayout> layout;
    double height = 0;
};

// A text layout breaks lines only at Unicode's line separator: a line feed (or a carriage return
// and line feed) of the text becomes one, so that the text's own lines stay lines.
QString withLineSeparators(QString text) {
    // The pair goes first: replacing the line feed alone first would leave the carriage return
    // standing in the text.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// A `maximumLines` of 0 means no limit. With a limit the layout simply stops, and text past the
// last line belongs to no line; `paintPrompt` finds the cut by comparing where that line ends with
// the text's length.
Laid laidOut(const QString& text, const QFont& font, double width, double extraSpacing, int maximumLines = 0) {
    Laid laid{std::make_unique<QTextLayout>(text, font)};
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid.layout->setTextOption(option);
    laid.layout->beginLayout();
    double y = 0;
    int count = 0;
    while (true) {
        QTextLine line = laid.layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + extraSpacing;
        if (maximumLines > 0 && ++count == maximumLines) break;
    }
    laid.layout->endLayout();
    // The loop adds spacing after the last line too, so it is taken off again: three lines of 14
    // with 1.5 between them leave y at 46.5 and a height of 45. The maximum keeps a layout without
    // lines at 0.
    laid.height = std::max(0.0, y - extraSpacing);
    return laid;
}

// The prompt within its line limit, its last line cut at its end with "…".
void paintPrompt(QPainter& painter, const QString& text, const QFont& font, const QRectF& box, int lines) {
    // `box` must have the width and `font` the face with which `paint` counted the lines, or the
    // text would break differently from the strip drawn for it.
    const QFontMetricsF metrics(font);
    // The strip runs the prompt on as one text: its line breaks are spaces.
    QString prompt = text;
    prompt.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    prompt.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Laid laid = laidOut(prompt, font, box.width(), 0, lines);
    const int count = laid.layout->lineCount();
    for (int i = 0; i < count; ++i) {
        const QTextLine line = laid.layout->lineAt(i);
        const bool last = i == count - 1;
        const bool cut = last && line.textStart() + line.textLength() < prompt.size();
        // A cut line takes the whole rest of the prompt, not just its own part. That part alone
        // fits the width, so `elidedText` would return it without an ellipsis.
        QString shown = prompt.mid(line.textStart(), cut ? -1 : line.textLength());
        if (cut) shown = metrics.elidedText(shown, Qt::ElideRight, box.width());
        // `drawText` at a point takes the baseline, hence the ascent added to the line's top.
        // Trimming drops the space at which the line was wrapped.
        painter.drawText(QPointF(box.left(), box.top() + line.y() + metrics.ascent()), shown.trimmed());
    }
}

// The reply from its first line when it fits; else its last lines at the foot, its top faded.
void paintReply(QPainter& painter, const QString& reply, const QColor& ink, const QRectF& area) {
    // 12 is the inset of 6 on both sides; at that width or less no room is left to lay out text.
    // The height can be used up when the prompt's strip fills the panel.
    if (area.height() <= 0 || area.width() <= 12) return;
    const QFont font = mono();
    Laid laid = laidOut(withLineSeparators(reply), font, area.width() - 12, 1.5);
    if (laid.height <= area.height()) {
        painter.setPen(ink);
        laid.layout->draw(&painter, QPointF(area.left() + 6, area.top()));
        return;
    }
    // The layer is sized in device pixels but drawn on in the card's units, so text stays sharp on
    // dense screens: an area of 250 by 60 at ratio 2 gives an image of 500 by 120.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage layer((area.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // The fade is made on a layer of its own because the composition below works on whatever
        // is already there; on the card's painter it would erase the panel's background as well.
        // The block ends this painter before the layer is drawn.
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::TextAntialiasing);
        inner.setPen(ink);
        // The start is negative here, which puts the last line at the foot: a text 400 high in an
        // area of 60 starts at -340 and ends at 60.
        laid.layout->draw(&inner, QPointF(6, area.height() - laid.height));
        // Keeps what is drawn multiplied by the gradient's alpha, from nothing at the top to
        // unchanged at `fadeHeight`. The black only supplies full alpha and never shows as a
        // colour. Below the filled strip the text is untouched.
        inner.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(0, 0, 0, OverviewCardView::fadeHeight);
        fade.setColorAt(0, Qt::transparent);
        fade.setColorAt(1, Qt::black);
        inner.fillRect(QRectF(0, 0, area.width(), OverviewCardView::fadeHeight), fade);
    }
    painter.drawImage(area.topLeft(), layer);
}

void paintPin(QPainter& painter, const QRectF& box, const QColor& ink) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 1.2));
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(box.center().x(), box.top() + 2.5), 2.5, 2.5);
    painter.drawLine(QPointF(box.center().x(), box.top() + 4), QPointF(box.center().x(), box.bottom()));
    painter.restore();
}

}  // namespace

OverviewCardView::Outline OverviewCardView::outline(const OverviewCard& card, bool isHovering, const QPalette& palette) {
    // A pending attention settles the edge by itself; hovering changes it only when nothing is
    // pending.
    if (const Attention attention = card.state.attention(); attention != Attention::nothingPending) {
        return {withAlpha(resolvedColor(attentionColor(attention), palette), 0.85), 1.5};
    }
    return {withAlpha(palette.color(QPalette::Mid), isHovering ? 1.0 : 0.6), 1};
}

// Cuts the excerpt's reply a second time, now to the card's size. `OverviewExcerpt::replyLimit`
// equals the largest size's budget of 5000, so no size asks for more than `fromTurns` keeps; a
// bigger budget in the table would need a bigger limit there.
std::optional<std::string> OverviewCardView::shownReply(const OverviewCard& card, OverviewCardSize size) {
    const OverviewExcerpt* excerpt = card.excerpt();
    if (!excerpt || !excerpt->reply) return std::nullopt;
    return OverviewExcerpt::tail(*excerpt->reply, static_cast<std::size_t>(measures(size).replyCharacters));
}

// `paint` asks this only when `shownReply` gives nothing. The order matters: without content there
// is nothing to say yet, and a session not copied is reported before its excerpt is looked at. A
// prompt without a reply gives no message, so the area under the strip stays empty.
std::optional<std::string> OverviewCardView::replyMessage(const OverviewCard& card,
                                                           const std::function<std::string(const MachineID&)>& copyWords) {
    if (!card.content) return std::nullopt;
    if (const auto* waiting = std::get_if<SessionOverviewModel::NotCopiedYet>(&*card.content)) {
        // `copyWords` may be an empty function; calling it then would throw, so fixed words stand
        // in.
        return copyWords ? copyWords(waiting->machine) : std::string("Not copied here yet.");
    }
    const OverviewExcerpt* excerpt = card.excerpt();
    if (excerpt && (excerpt->prompt || excerpt->reply)) return std::nullopt;
    // A card of a session that saved nothing shows nothing of its file (a lone /exit) nor of its index.
    if (card.indexPrompt && !card.savedNothing) return std::nullopt;
    return "No conversation yet.";
}

std::string OverviewCardView::folderLine(const OverviewCard& card) {
    if (card.folder) return *card.folder;
    return card.session.project ? card.session.project->displayName() : "No folder";
}

// The wording depends on `now`, so a caller that draws the words and measures their place must
// pass the same moment to both.
std::optional<std::string> OverviewCardView::saidAt(const OverviewCard& card, Date now) {
    const OverviewExcerpt* excerpt = card.excerpt();
    if (!excerpt || !excerpt->saidAt()) return std::nullopt;
    return SessionDate::string(*excerpt->saidAt(), now, QTimeZone::systemTimeZone(), QLocale());
}

namespace {

// The footer's line: the bottom of the card's padded inside, one caption line high.
QRectF footerOf(const QRectF& rect, const QFont& caption) {
    // The padding of 12 and 10 is repeated in `headerOf` and in `paint`; the three must change
    // together or the bands and the panel drift apart. In a card 198 high with a caption line of
    // 13, the footer runs from 175 to 188.
    const QRectF inner = rect.adjusted(12, 10, -12, -10);
    const double height = QFontMetricsF(caption).height();
    return QRectF(inner.left(), inner.bottom() - height, inner.width(), height);
}

// The header's band at the top of the card's padded inside: the folder line over the name.
QRectF headerOf(const QRectF& rect, const QFont& font) {
    const QRectF inner = rect.adjusted(12, 10, -12, -10);
    // The 8 is 4 above the folder line and 4 below the name, matching the 4 that `paint` adds to
    // the header's top before drawing the texts. The two fonts must be scaled as `paint` scales
    // them.
    const double height = QFontMetricsF(scaled(font, 0.8)).height() + QFontMetricsF(scaled(font, 1.0, QFont::Medium)).height() + 8;
    return QRectF(inner.left(), inner.top(), inner.width(), height);
}

constexpr int machineIconSize = 10;
// The `mark` lambda in `paint` and its text width write this gap as a plain 7; change them
// together, or the icon's place no longer follows from the marks drawn before it.
constexpr double markGap = 7;
constexpr double pinWidth = 6;

// Where the computer's icon ends: before the pin and the other window's mark at the header's end.
double machineIconEnd(const QRectF& header, const OverviewCard& card) {
    double right = header.right();
    if (OpenSessions::isPinnedInList(card.session)) right -= pinWidth + markGap;
    if (card.isElsewhere) right -= ShownElsewhereBadge::width + markGap;
    return right;
}

}  // namespace

std::optional<QRectF> OverviewCardView::machinePlace(const QRectF& rect, const OverviewCard& card, const QFont& font) {
    if (!card.machine) return std::nullopt;
    const QRectF header = headerOf(rect, font);
    return MachineSymbols::badgePlaceEndingAt(*card.machine, machineIconSize, machineIconEnd(header, card), header.center().y());
}

// `font` is the card's base font and is scaled to the caption here. The place is only as wide as
// the words themselves, so the rest of the footer gives no time help.
std::optional<QRectF> OverviewCardView::saidAtPlace(const QRectF& rect, const OverviewCard& card, const QFont& font, Date now) {
    const auto time = saidAt(card, now);
    if (!time) return std::nullopt;
    const QFont caption = scaled(font, 0.85);
    const QRectF footer = footerOf(rect, caption);
    const double width = QFontMetricsF(caption).horizontalAdvance(QString::fromStdString(*time));
    return QRectF(footer.right() - width, footer.top(), width, footer.height());
}

// The narrow places are tested before the whole card; otherwise a card shown in another window
// would answer with that help everywhere and hide the other two.
std::optional<std::string> OverviewCardView::helpAt(const QPointF& point, const QRectF& rect, const OverviewCard& card,
                                                    const QFont& font, Date now) {
    if (const auto time = saidAtPlace(rect, card, font, now); time && time->contains(point)) return saidAtHelp;
    if (const auto place = machinePlace(rect, card, font)) {
        // A place exists only when `card.machine` is set, which is what allows the dereference.
        // When the badge has no help for this point, the search goes on to the other window.
        if (auto help = MachineSymbols::badgeHelpAt(*card.machine, *place, point)) return help;
    }
    if (card.isElsewhere && rect.contains(point)) return ShownElsewhereBadge::help;
    return std::nullopt;
}

// Takes the reply as an argument, so the caller decides which size's cut is read aloud. A session
// named "Build" without folder or project begins "Build. No folder. ", followed by its state in
// words.
std::string OverviewCardView::accessibleLabel(const OverviewCard& card, const std::optional<std::string>& shownReply) {
    std::vector<std::string> parts{card.session.displayName, folderLine(card), card.state.spokenLabel()};
    if (card.isReturn) parts.push_back("this window's session");
    if (card.isElsewhere) parts.push_back("in another window");
    if (const auto prompt = card.prompt()) parts.push_back("You: " + *prompt);
    if (shownReply) parts.push_back("Agent: " + *shownReply);
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += ". ";
        joined += part;
    }
    return joined;
}

// The painter's font on entry is the base for the header and footer fonts, so the caller must set
// it first. The painter's state is restored at the end.
void OverviewCardView::paint(QPainter& painter, const QRectF& rect, const Inputs& inputs, const QPalette& palette,
                             const std::function<std::string(const MachineID&)>& copyWords, Date now) {
    const OverviewCard& card = inputs.card;
    const OverviewCardMeasures& size = measures(inputs.size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Stays in force until the final restore, so a pressed card fades as a whole, with its ring
    // and panel.
    if (inputs.isPressed) painter.setOpacity(pressedOpacity);

    // The card and its edge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::Base));
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    const Outline edge = outline(card, inputs.isHovering, palette);
    painter.setPen(QPen(edge.color, edge.width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the pen to keep the edge within
    // `rect`: an edge 1.5 wide moves in 0.75 and its radius becomes 9.25.
    const double inset = edge.width / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cornerRadius - inset, cornerRadius - inset);
    if (inputs.isSelected) {
        // Between 0.5 and 3.5 outside the card's edge.
        painter.setPen(QPen(palette.color(QPalette::Highlight), 3));
        // This is drawn outside `rect`, so whoever lays out or repaints cards must allow
        // `ringReach` around them.
        painter.drawRoundedRect(rect.adjusted(-2, -2, 2, 2), cornerRadius + 2, cornerRadius + 2);
    }

    const QRectF inner = rect.adjusted(12, 10, -12, -10);
    const QFont base = painter.font();
    const QFont folderFont = scaled(base, 0.8);
    const QFont nameFont = scaled(base, 1.0, QFont::Medium);
    const QFont captionFont = scaled(base, 0.85);
    const QFontMetricsF folderMetrics(folderFont), nameMetrics(nameFont), captionMetrics(captionFont);
    const QColor secondary = palette.color(QPalette::PlaceholderText);

    // Header.
    const QRectF header = headerOf(rect, base);
    if (card.isReturn) {
        const bool darkWindow = palette.color(QPalette::Window).lightnessF() < 0.5;
        InFrontHighlight::paint(painter, header.adjusted(-7, 0, 7, 0), card.theme, darkWindow);
    }
    const double middle = header.center().y();
    // The header fills from both ends: `left` grows past the dot and the agent's mark, `right`
    // shrinks past each mark at the end, and the texts get what is between.
    double left = header.left();
    LiveDot::of(card.state.isRunning(), card.state.report(), card.state.hasUnreadTurn(),
                card.state.kind == OverviewCard::State::Kind::unknown)
        .paint(painter, QRectF(left, middle - 4, 8, 8), palette);
    left += 8 + 7;
    ProviderMark::paint(painter, QRectF(left, middle - 6, 12, 12), card.session.provider, palette);
    left += 12 + 7;
    double right = header.right();
    // Hands out the next box from the right and moves `right` past it and its gap, so the order of
    // the calls is the order on the card.
    const auto mark = [&](double width) {
        const QRectF box(right - width, middle - 5, width, 10);
        right -= width + 7;
        return box;
    };
    if (OpenSessions::isPinnedInList(card.session)) paintPin(painter, mark(pinWidth), withAlpha(secondary, 0.7));
    if (card.isElsewhere) right -= ShownElsewhereBadge::paintEndingAt(painter, right, middle, markInk(palette)) + markGap;
    if (const auto place = machinePlace(rect, card, base)) {
        right -= MachineSymbols::paintBadgeEndingAt(painter, *card.machine, machineIconSize, markInk(palette), place->right(), middle) + markGap;
    }
    if (const Attention attention = card.state.attention(); attention != Attention::nothingPending) {
        AttentionMark::paint(painter, mark(AttentionMark::size), attention, palette);
    }
    // After a mark `right` already stands 7 before it, so this gives the gap back and ends the
    // text 4 before the mark. With the header ending at 278 a pin starts at 272, `right` is 265
    // and the text may run to 268.
    const double textWidth = std::max(0.0, right + 7 - 4 - left);
    painter.setPen(secondary);
    painter.setFont(folderFont);
    painter.drawText(QPointF(left, header.top() + 4 + folderMetrics.ascent()),
                     folderMetrics.elidedText(QString::fromStdString(folderLine(card)), Qt::ElideLeft, textWidth));
    painter.setPen(palette.color(QPalette::Text));
    painter.setFont(nameFont);
    painter.drawText(QPointF(left, header.top() + 4 + folderMetrics.height() + nameMetrics.ascent()),
                     nameMetrics.elidedText(shownText(card.session.displayName), Qt::ElideMiddle, textWidth));

    // Footer.
    const QRectF footer = footerOf(rect, captionFont);
    painter.setFont(captionFont);
    const auto time = saidAt(card, now);
    // Given the base font, not the caption font, because `saidAtPlace` scales it itself; the
    // caption font would be scaled twice and the place would be too narrow.
    const auto timePlace = saidAtPlace(rect, card, base, now);
    const double timeWidth = timePlace ? timePlace->width() : 0;
    if (time && timePlace) {
        painter.setPen(secondary);
        painter.drawText(*timePlace, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(*time));
    }
    painter.setPen(resolvedColor(card.state.color(), palette));
    // The time keeps its full width and the label is elided into the rest: a footer of 266 with a
    // time of 60 leaves 266 - 60 - 6 = 200.
    const double labelWidth = std::max(0.0, footer.width() - timeWidth - (time ? 6 : 0));
    painter.drawText(QRectF(footer.left(), footer.top(), labelWidth, footer.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(QString::fromStdString(card.state.label()), Qt::ElideRight, labelWidth));

    // The conversation, in the terminal's colours.
    const QRectF panel(inner.left(), header.bottom() + 8, inner.width(), footer.top() - 8 - header.bottom() - 8);
    if (panel.height() > 4) {
        const TerminalAppearance& look = card.appearance;
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.background);
        painter.drawRoundedRect(panel, 7, 7);
        painter.setPen(QPen(withAlpha(palette.color(QPalette::Mid), 0.5), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(panel.adjusted(0.25, 0.25, -0.25, -0.25), 7, 7);
        // Paired with the restore after the reply, so that the clip ends with the conversation.
        painter.save();
        painter.setClipRect(panel);
        QRectF content = panel.adjusted(8, 8, -8, -8);
        if (const auto prompt = card.prompt()) {
            const QFont font = mono();
            const QFontMetricsF metrics(font);
            const QString text = shownText(*prompt);
            // Measured in the demi-bold face it is drawn in, since the text's start depends on it.
            const double marker = QFontMetricsF(mono(QFont::DemiBold)).horizontalAdvance(QStringLiteral("\u203A"));
            const double textWidth = std::max(1.0, content.width() - 12 - marker - 6);
            // The prompt is laid out once just to count its lines, so that a short prompt gets a
            // low strip and leaves more height to the reply. Two lines of 13 make a strip of 2 *
            // 13 + 8 = 34.
            const int lines = std::max(1, std::min(size.promptLines, laidOut(text, font, textWidth, 0, size.promptLines).layout->lineCount()));
            const QRectF strip(content.left(), content.top(), content.width(), lines * metrics.height() + 8);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(look.foreground, 0.075));
            painter.drawRoundedRect(strip, 5, 5);
            painter.setFont(mono(QFont::DemiBold));
            painter.setPen(palette.color(QPalette::Highlight));
            painter.drawText(QPointF(strip.left() + 6, strip.top() + 4 + metrics.ascent()), QStringLiteral("\u203A"));
            painter.setFont(font);
            painter.setPen(look.emphasisedForeground());
            paintPrompt(painter, text, font, QRectF(strip.left() + 6 + marker + 6, strip.top() + 4, textWidth, strip.height() - 8),
                        lines);
            // The reply gets what is left under the strip; without a prompt it has the whole
            // content area.
            content.setTop(strip.bottom() + 6);
        }
        if (const auto reply = shownReply(card, inputs.size)) {
            paintReply(painter, QString::fromStdString(*reply), look.foreground, content);
        } else if (const auto message = replyMessage(card, copyWords)) {
            painter.setFont(captionFont);
            painter.setPen(withAlpha(look.foreground, 0.55));
            painter.drawText(content.adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(*message));
        }
        painter.restore();
    }
    painter.restore();
}

}  // namespace kestrow
