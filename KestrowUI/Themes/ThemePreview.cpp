/*
 * Draws sample terminal text in a theme and reports how well its text colours stand out. The
 * preview keeps a copy of the last theme it was given and paints from that copy, so a new theme
 * only schedules a repaint. The report keeps no theme: its constructor builds three labelled
 * columns, and setTheme() works out the contrast ratios and writes them straight into those
 * widgets. The text getters read back what the widgets hold.
 */
#include "KestrowUI/Themes/ThemePreview.h"

#include "KestrowUI/Themes/ContrastReading.h"
#include "KestrowUI/Themes/ThemeColorConversion.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrow {

namespace {

constexpr int padding = 12;
constexpr int rowSpacing = 2;

QFont previewFont() {
    // 12 points of a 72-dpi layout: 12 pixels, as the pane's other sizes are.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    return font;
}

struct Piece {
    QString text;
    QColor color;
};

}  // namespace

ThemePreview::ThemePreview(QWidget* parent) : QWidget(parent) {
    // The height stays at sizeHint() while the width follows the layout. Text isn't wrapped, so
    // what passes the right edge is clipped.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemePreview::setTheme(const TerminalTheme& theme) {
    if (theme == theme_) return;
    theme_ = theme;
    update();
}

QSize ThemePreview::sizeHint() const {
    const QFontMetrics metrics(previewFont());
    // Five lines, four gaps and the extra 4 pixels that paintEvent() puts above the last line.
    // With a line height of 15 this gives 24 + 75 + 8 + 4 = 111; a row added there must be counted
    // here.
    return {400, padding * 2 + metrics.height() * 5 + rowSpacing * 4 + 4};
}

void ThemePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Half a pixel inward puts the 1-pixel border drawn at the end on whole pixels, inside the
    // widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(outline, displayColor(theme_.background));
    painter.setClipPath(outline);

    const QFont font = previewFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const auto ansi = [&](std::size_t index) { return displayColor(theme_.ansiColor(index)); };
    // Pieces of a row are drawn end to end, so the leading spaces in a text are the gaps between
    // them.
    const std::vector<std::vector<Piece>> rows{
        {{QString::fromUtf8("\u25CF Fixed the resolver and ran the tests."), displayColor(theme_.foreground)}},
        {{QString::fromUtf8("  Read 3 files \u00B7 1.2s"), ansi(8)}},
        {{"  ? for shortcuts", displayColor(theme_.dimmedForeground())}},
        {{"+ added line", ansi(2)}, {"  - removed line", ansi(1)}, {"  warning", ansi(3)},
         {"  https://example.com", ansi(4)}},
        {{"> ", ansi(8)}, {"write the tests first", displayColor(theme_.foreground)}},
    };
    int y = padding;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (row == 4) y += 4;
        int x = padding;
        for (const auto& piece : rows[row]) {
            painter.setPen(piece.color);
            painter.drawText(QPoint(x, y + metrics.ascent()), piece.text);
            x += metrics.horizontalAdvance(piece.text);
        }
        if (row == 4) {
            painter.fillRect(QRect(x, y + (metrics.height() - 15) / 2, 7, 15),
                             displayColor(theme_.cursor.value_or(theme_.foreground)));
        }
        y += metrics.height() + rowSpacing;
    }
    // The clip runs along the middle of the border, so left on it would cut off the outer half of
    // the stroke.
    painter.setClipping(false);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(outline);
}

ContrastReport::ContrastReport(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    // setTheme() finds the readings by these same texts and relies on a match, so a label changed
    // here must change there too.
    const QString labels[] = {"Text", "Hints", "Faint"};
    for (int index = 0; index < 3; ++index) {
        Reading& reading = readings_[index];
        reading.label = labels[index];
        reading.box = new QWidget(this);
        auto* column = new QVBoxLayout(reading.box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* title = new QLabel(labels[index], reading.box);
        title->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(title);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        reading.symbol = new QLabel(reading.box);
        reading.ratio = new QLabel(reading.box);
        reading.ratio->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // A minimum as wide as this sample keeps the next columns from shifting when a ratio gains
        // or loses a digit.
        reading.ratio->setMinimumWidth(QFontMetrics(reading.ratio->font()).horizontalAdvance("000.0:1"));
        line->addWidget(reading.symbol);
        line->addWidget(reading.ratio);
        column->addLayout(line);
        row->addWidget(reading.box);
    }
    row->addStretch();
}

ContrastReport::Reading* ContrastReport::reading(const QString& label) {
    for (auto& each : readings_) {
        if (each.label == label) return &each;
    }
    return nullptr;
}

const ContrastReport::Reading* ContrastReport::reading(const QString& label) const {
    return const_cast<ContrastReport*>(this)->reading(label);
}

void ContrastReport::show(Reading& reading, double ratio) {
    const auto value = ContrastReading::of(ratio);
    reading.symbol->setText(QString::fromStdString(value.symbolGlyph()));
    reading.symbol->setStyleSheet(QString("color: %1;").arg(QString::fromStdString(value.colorName())));
    reading.ratio->setText(QString::fromStdString(value.text()));
    reading.box->setToolTip(QString::fromStdString(value.tooltip()));
}

void ContrastReport::setTheme(const TerminalTheme& theme) {
    show(*reading("Text"), ThemeColor::contrastRatio(theme.foreground, theme.background));
    show(*reading("Hints"), theme.hintContrast());
    show(*reading("Faint"), theme.dimmedContrast());
}

QString ContrastReport::readingText(const QString& label) const {
    const Reading* found = reading(label);
    // An unknown label gives an empty string. Before the first setTheme() a known one gives just
    // the space, as both labels are still empty.
    return found ? found->symbol->text() + " " + found->ratio->text() : QString();
}

QString ContrastReport::readingTooltip(const QString& label) const {
    const Reading* found = reading(label);
    return found ? found->box->toolTip() : QString();
}

}  // namespace kestrow
