/*
 * Builds the plan-usage card from what the watch holds. Drawing is a full rebuild: render reads
 * the watch, throws away the old widgets and makes new ones, so no row is updated in place. A
 * change in the watch and the redraw loop, which runs between showEvent and hideEvent, both end in
 * render. A click on the header changes the watch and leaves the drawing to that path. The static
 * functions turn a limit or a reading into text and colour, and resizeEvent settles how much of
 * the closed summary fits.
 */
#include "KestrowUI/Usage/PlanUsageSection.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/Utf8Text.h"
#include "KestrowUI/Common/ProviderMarkView.h"
#include "KestrowUI/Usage/PlanUsageWatch.h"
#include "KestrowUI/Usage/UsageBar.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

using Mood = PlanUsagePresentation::Mood;

// The floor of 6 points keeps small text readable: a base of 13 at 0.8 gives 10.4, a base of 7
// gives 5.6 and is raised to 6. A font sized in pixels reports -1 as its point size and so ends at
// the floor too.
QFont captionFont(const QFont& base, double scale, bool semibold = false) {
    QFont font = base;
    font.setPointSizeF(std::max(6.0, base.pointSizeF() * scale));
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

// Both shades are the window's text colour thinned out, so they follow a light or dark palette
// without colours of their own.
QColor secondary(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), 0.62); }
QColor tertiary(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), 0.38); }

// The form with alpha is needed because the shades above differ in opacity alone; a plain colour
// name would drop it and paint them at full strength.
QString colourName(const QColor& colour) { return colour.name(QColor::HexArgb); }

// A limit's value lines: the first form that fits the width, else the last, cut at the end.
class ValueLines final : public QLabel {
public:
    // The ignored horizontal policy keeps a long line from widening the card: the label takes the
    // width it is given and fits its text to that. The first choice, at 200 pixels, gives the
    // layout some text to work out a height from before the real width is known.
    ValueLines(PlanUsage::Limit limit, Date now, QWidget* parent) : QLabel(parent), limit_(std::move(limit)), now_(now) {
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        choose(200);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        choose(width());
    }

private:
    // Measures with the label's current font, so a choice made before the font is set holds just
    // until the next resize.
    void choose(int width) {
        const QFontMetrics metrics(font());
        const auto fits = [&](const std::string& line) { return metrics.horizontalAdvance(q(line)) <= width; };
        const auto lines = PlanUsageSection::valueLines(limit_, now_, QTimeZone::systemTimeZone(), QLocale(), fits);
        QStringList shown;
        // Each line is cut by itself. One that fits passes unchanged, so this matters when even
        // the last form is too wide.
        for (const auto& line : lines) shown << metrics.elidedText(q(line), Qt::ElideRight, width);
        const QString text = shown.join('\n');
        // Setting text makes the label ask for a new layout, which can resize it and lead back
        // here. Leaving equal text alone ends that circle.
        if (text != this->text()) setText(text);
    }

    PlanUsage::Limit limit_;
    Date now_;
};

}  // namespace

PlanUsageSection::PlanUsageSection(std::shared_ptr<PlanUsageWatch> watch, AwaitableClock& clock, std::function<Date()> now,
                                   QWidget* parent)
    : QWidget(parent), watch_(std::move(watch)), now_(std::move(now)) {
    // The margins of 8 belong to the widget and the layout has none, so the children fill the same
    // contents rectangle that paintEvent draws the card on.
    setObjectName("planUsageCard");
    setContentsMargins(8, 8, 8, 8);
    // The card may be squeezed but does not grow past the height its content asks for.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    clock_ = &clock;
    // Comes last because render needs the layout and the watch in place.
    new ObservedRender(this, [this] { render(); });
}

// The redraws run while the card is on screen.
void PlanUsageSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A further show event while the loop still runs must not start a second one beside it.
    if (!redraw_.isFinished()) return;
    AwaitableClock* timer = clock_;
    redraw_ = UITask([this, timer](std::stop_token stop) { return redrawLoop(timer, stop); }, "plan usage card");
}

void PlanUsageSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    redraw_.cancel();
    // The task is replaced as well as cancelled, so that a card shown again at once does not have
    // to wait for the old loop to end.
    redraw_ = UITask();
}

PlanUsageSection::~PlanUsageSection() = default;

// Sleeps before it draws. The stop is looked at again after the sleep because the card may have
// been hidden meanwhile, and a late render would rebuild it for nothing.
QCoro::Task<> PlanUsageSection::redrawLoop(AwaitableClock* clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        co_await clock->sleep(redrawInterval, stop);
        if (stop.stop_requested()) co_return;
        render();
    }
}

// Asking for a mood also stores it in the watch, so the closed card keeps the same memory of moods
// going as the open one. A limit that has reset gets the dash because its last percentage belongs
// to the window before.
std::vector<PlanUsageSection::SummaryValue> PlanUsageSection::summaryValues(PlanUsageWatch& watch, const PlanUsage& usage,
                                                                            Date now) {
    std::vector<SummaryValue> values;
    for (const auto& limit : PlanUsagePresentation::shownLimits(usage)) {
        if (values.size() == 2) break;
        const Mood mood = watch.mood(limit, usage.provider, now);
        values.push_back({PlanUsagePresentation::hasReset(limit, now) ? "\u2013" : PlanUsagePresentation::percent(limit.usedPercent),
                          mood});
    }
    return values;
}

// Gives the longer wording first and the bare age second. The limit itself still counts as fresh:
// a reading 1200 seconds old yields nothing, one of 1201 seconds yields both.
std::vector<std::string> PlanUsageSection::staleTexts(const PlanUsage& usage, Date now) {
    if (now - usage.observedAt <= std::chrono::seconds(PlanUsagePresentation::staleSeconds)) return {};
    const std::string age = PlanUsagePresentation::age(usage.observedAt, now);
    return {"updated " + age, age};
}

// Tries three forms: everything on one line, one line for each part, then a finer split. The last
// form is returned without a test, so the caller has to cut lines that are still too wide.
std::vector<std::string> PlanUsageSection::valueLines(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone,
                                                      const QLocale& locale,
                                                      const std::function<bool(const std::string&)>& fits) {
    const std::string line = PlanUsagePresentation::detailLine(limit, now, zone, locale);
    if (fits(line)) return {line};
    const auto parts = PlanUsagePresentation::valueParts(limit, now, zone, locale);
    if (std::all_of(parts.begin(), parts.end(), fits)) return parts;
    std::vector<std::string> split;
    // Without a reset still to come there is no joint use-and-reset part to take apart, so the
    // parts stand as they are. The test also guards the dereference of the reset time below.
    if (PlanUsagePresentation::hasReset(limit, now) || !limit.resetsAt) {
        split = parts;
    } else {
        split.push_back(PlanUsagePresentation::percent(limit.usedPercent) + " used");
        split.push_back("Resets " + PlanUsagePresentation::moment(*limit.resetsAt, now, zone, locale));
        // Starts at 1 because the two lines above replace the first part. At 41% used, that part
        // becomes "41% used" and "Resets at 3:05 PM", and a note on the reading's age follows as a
        // third line.
        for (std::size_t i = 1; i < parts.size(); ++i) split.push_back(parts[i]);
    }
    return split;
}

// The two gravest moods share one red, so it is the face that tells them apart. The default covers
// the three best moods.
QColor PlanUsageSection::tint(Mood mood, const QColor& normal, const QPalette& palette) {
    switch (mood) {
        case Mood::worried: return QColor(0xf0, 0x8a, 0x00);
        case Mood::panic:
        case Mood::dead: return QColor(0xe0, 0x30, 0x2a);
        case Mood::refilled: return tertiary(palette);
        default: return normal;
    }
}

// Deletion is put off until control is back in the event loop, so a header whose click leads to a
// redraw is not destroyed inside its own signal. The layout item is not a widget and can go at
// once.
void PlanUsageSection::clearContent() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // These must be cleared along with the widgets: resizeEvent and the text getters take null to
    // mean that the part is not drawn.
    header_ = nullptr;
    summary_ = nullptr;
    blocks_ = nullptr;
}

void PlanUsageSection::render() {
    // One time serves the whole pass, so that moods, resets and ages agree across the rows.
    const Date now = now_();
    const auto readings = PlanUsagePresentation::current(watch_->shownReadings().get(), now);
    const bool expanded = watch_->isExpanded().get();
    clearContent();
    // Hiding also ends the redraw loop through hideEvent. From then on the card returns when a
    // change in the watch calls render, which shows it again below.
    if (readings.empty()) {
        hide();
        return;
    }
    show();
    const QPalette& colours = palette();

    // The header: the whole row flips the card.
    header_ = new QPushButton(this);
    header_->setFlat(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setToolTip(expanded ? "Hide plan usage" : "Show plan usage");
    header_->setAccessibleName("Plan usage");
    header_->setAccessibleDescription(expanded ? "Expanded" : "Collapsed");
    header_->setStyleSheet("QPushButton { border: none; background: transparent; text-align: left; }");
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(6, 6, 10, 6);
    row->setSpacing(4);
    auto* chevron = new QLabel(expanded ? "\u25BE" : "\u25B8", header_);
    chevron->setFixedWidth(10);
    chevron->setFont(captionFont(font(), 0.85, true));
    auto* title = new QLabel("Usage", header_);
    title->setFont(captionFont(font(), 0.8, true));
    for (QLabel* label : {chevron, title}) label->setStyleSheet("color: " + colourName(secondary(colours)));
    row->addWidget(chevron);
    row->addWidget(title);
    row->addSpacing(6);
    row->addStretch(1);
    if (!expanded) {
        summary_ = new QWidget(header_);
        auto* groups = new QHBoxLayout(summary_);
        groups->setContentsMargins(0, 0, 0, 0);
        groups->setSpacing(8);
        for (const auto& usage : readings) {
            auto* group = new QHBoxLayout;
            group->setSpacing(3);
            auto* mark = new ProviderMarkView(usage.provider, 10, summary_);
            mark->setObjectName("summaryMark");
            group->addWidget(mark);
            QStringList values;
            for (const auto& value : summaryValues(*watch_, usage, now)) {
                // Escaping is needed because a figure can be "<1%", which rich text would
                // otherwise take for the start of a tag.
                values << QString("<span style=\"color:%1\">%2</span>")
                              .arg(colourName(tint(value.mood, secondary(colours), colours)), q(value.text).toHtmlEscaped());
            }
            if (!values.isEmpty()) {
                auto* figures = new QLabel(values.join(QString("<span style=\"color:%1\"> \u00B7 </span>").arg(colourName(tertiary(colours)))),
                                           summary_);
                figures->setTextFormat(Qt::RichText);
                figures->setFont(captionFont(font(), 0.8));
                figures->setObjectName("summaryFigures");
                group->addWidget(figures);
            }
            groups->addLayout(group);
        }
        row->addWidget(summary_);
    }
    // A button's own size ignores the row laid into it.
    header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header_->setFixedHeight(row->sizeHint().height());
    // The state is read at the time of the click, not taken from this drawing. The handler holds
    // its own share of the watch.
    connect(header_, &QPushButton::clicked, this, [watch = watch_] { watch->setExpanded(!watch->isExpanded().get()); });
    layout_->addWidget(header_);

    if (expanded) {
        blocks_ = new QWidget(this);
        auto* list = new QVBoxLayout(blocks_);
        list->setContentsMargins(10, 2, 10, 9);
        list->setSpacing(14);
        for (const auto& usage : readings) {
            auto* block = new QVBoxLayout;
            block->setSpacing(7);
            auto* providerRow = new QWidget(blocks_);
            providerRow->setToolTip(q(PlanUsagePresentation::sourceHelp(usage, now, QTimeZone::systemTimeZone(), QLocale())));
            auto* line = new QHBoxLayout(providerRow);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(5);
            line->addWidget(new ProviderMarkView(usage.provider, 12, providerRow));
            auto* name = new QLabel(q(std::string(displayName(usage.provider))), providerRow);
            name->setFont(captionFont(font(), 0.9, true));
            line->addWidget(name);
            if (usage.plan) {
                auto* badge = new QLabel(q(*usage.plan), providerRow);
                badge->setObjectName("planBadge");
                badge->setFont(captionFont(font(), 0.8));
                badge->setStyleSheet(QString("color: %1; background: %2; border-radius: 6px; padding: 0px 4px;")
                                         .arg(colourName(secondary(colours)), colourName(withOpacity(colours.color(QPalette::WindowText), 0.07))));
                line->addWidget(badge);
            }
            line->addStretch(1);
            if (const auto stale = staleTexts(usage, now); !stale.empty()) {
                auto* age = new QLabel(q(stale.front()), providerRow);
                age->setObjectName("staleText");
                age->setFont(captionFont(font(), 0.8));
                age->setStyleSheet("color: " + colourName(tertiary(colours)));
                line->addWidget(age);
            }
            block->addWidget(providerRow);
            for (const auto& limit : PlanUsagePresentation::shownLimits(usage)) {
                // The mood is asked for once and then used for the bar's colour, the face and its
                // fading, so the three cannot disagree.
                const Mood mood = watch_->mood(limit, usage.provider, now);
                auto* limitRow = new QWidget(blocks_);
                const std::string titleText = PlanUsagePresentation::title(limit.window, usage.provider);
                limitRow->setToolTip(
                    q(PlanUsagePresentation::limitHelp(limit, usage.provider, now, QTimeZone::systemTimeZone(), QLocale())));
                limitRow->setAccessibleName(q(std::string(displayName(usage.provider)) + " " + titleText));
                limitRow->setAccessibleDescription(
                    q(PlanUsagePresentation::limitValue(limit, now, QTimeZone::systemTimeZone(), QLocale())));
                auto* rows = new QVBoxLayout(limitRow);
                rows->setContentsMargins(0, 0, 0, 0);
                rows->setSpacing(3);
                auto* limitTitle = new QLabel(q(titleText), limitRow);
                limitTitle->setObjectName("limitTitle");
                limitTitle->setFont(captionFont(font(), 0.9));
                rows->addWidget(limitTitle);
                auto* gauge = new QHBoxLayout;
                gauge->setSpacing(6);
                auto* bar = new UsageBar(limitRow);
                bar->display(UsageBar::fillOf(limit, now), limit.elapsedFraction(now),
                          tint(mood, colours.color(QPalette::Highlight), colours));
                gauge->addWidget(bar, 1);
                // The seed stays the same for the whole run, so a redraw keeps the face as long as
                // the mood holds.
                auto* face = new QLabel(q(PlanUsagePresentation::emoji(limit.window, usage.provider, mood,
                                                                       PlanUsagePresentation::launchSeed())),
                                        limitRow);
                face->setObjectName("limitFace");
                QFont faceFont = face->font();
                faceFont.setPointSize(13);
                face->setFont(faceFont);
                // A fixed width makes the bars of all rows end at the same place, however wide
                // each face is drawn.
                face->setFixedWidth(18 + 6);
                if (mood == Mood::refilled) {
                    auto* half = new QGraphicsOpacityEffect(face);
                    half->setOpacity(0.5);
                    face->setGraphicsEffect(half);
                }
                gauge->addWidget(face);
                rows->addLayout(gauge);
                // A new label for each drawing, since it keeps the time it was given and would
                // otherwise go on showing an old age or reset.
                auto* values = new ValueLines(limit, now, limitRow);
                values->setObjectName("limitValues");
                values->setFont(captionFont(font(), 0.8));
                values->setStyleSheet("color: " + colourName(secondary(colours)));
                rows->addWidget(values);
                block->addWidget(limitRow);
            }
            list->addLayout(block);
        }
        layout_->addWidget(blocks_);
    }
    // New widgets at an unchanged card width bring no resize event, so the fit of the summary has
    // to be tested by hand. Waiting for the event loop lets the layout settle first, and tying the
    // timer to the card drops the call if the card is destroyed before then.
    QTimer::singleShot(0, this, [this] { resizeEvent(nullptr); });
}

void PlanUsageSection::resizeEvent(QResizeEvent* event) {
    // The null event comes from render's timer; the base class must not be handed it.
    if (event) QWidget::resizeEvent(event);
    if (!summary_ || !header_) return;
    // The summary with marks when it fits on the header's line, else without them.
    const auto marks = summary_->findChildren<QWidget*>("summaryMark");
    // The marks are shown before measuring, because a layout leaves hidden widgets out of its
    // size. Otherwise marks hidden once would make the summary look narrow enough for them ever
    // after.
    for (QWidget* mark : marks) mark->setVisible(true);
    summary_->adjustSize();
    // Repeats render's numbers for the header row: margins of 6 and 10, the chevron's 10, a gap of
    // 4, and the title in its own font. Change them together. With contents 240 wide and a title
    // of 34, the summary has 240 - 40 - 34 = 166 left.
    const int room = contentsRect().width() - 6 - 10 - 10 - 4 - QFontMetrics(captionFont(font(), 0.8, true)).horizontalAdvance("Usage") - 10;
    const bool fits = summary_->sizeHint().width() <= room;
    for (QWidget* mark : marks) mark->setVisible(fits);
}

void PlanUsageSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the edge in by 0.25, half the pen's width, keeps the whole outline inside the
    // contents rectangle.
    const QRectF card = QRectF(contentsRect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QColor ink = palette().color(QPalette::WindowText);
    painter.setPen(QPen(withOpacity(ink, 0.07), 0.5));
    painter.setBrush(withOpacity(ink, 0.045));
    painter.drawRoundedRect(card, 8, 8);
}

// Strips the colour markup from each agent's figures and joins the agents with two spaces, as in
// "41% · 12%  7%". Empty while the card is open, since the summary is built for the closed card
// alone.
QString PlanUsageSection::summaryText() const {
    if (!summary_) return {};
    QStringList texts;
    for (const QLabel* label : summary_->findChildren<QLabel*>("summaryFigures")) {
        texts << QString(label->text()).remove(QRegularExpression("<[^>]*>"));
    }
    return texts.join("  ");
}

// Reads the labels back from the widgets, so value lines come as they were fitted and cut. Empty
// while the card is closed.
QStringList PlanUsageSection::openTexts() const {
    QStringList texts;
    if (!blocks_) return texts;
    for (const QLabel* label : blocks_->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

}  // namespace kestrow
