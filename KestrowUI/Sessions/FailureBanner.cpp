/*
 * Builds the banner once, hidden, and then only changes its texts, colours and visibility.
 * showError() fills the labels from the error, while paintSymbol() applies the inks at
 * construction and again when the palette changes. The tinted strip and the divider are both
 * children of the banner, so hiding the banner hides them together.
 */
#include "KestrowUI/Sessions/FailureBanner.h"

#include "KestrowUI/Base/Divider.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Machines/MachineSymbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// A factor on the banner's own font, not on the caption's already scaled one.
constexpr double smallerCaptionScale = 0.8;

// The strip's orange wash, painted over whatever ground the banner stands on.
class TintedStrip final : public QWidget {
public:
    using QWidget::QWidget;

private:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), FailureBanner::tint());
    }
};

// Plain text keeps a message that contains "<b>" or "&amp;" exactly as written, where QLabel would
// otherwise guess at rich text.
QLabel* wrappingLabel(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

// At 15 percent opacity the fill blends with what lies beneath it, so the visible colour depends
// on the ground.
QColor FailureBanner::tint() { return QColor::fromRgbF(1.0F, 149.0F / 255, 0.0F, 0.15F); }

FailureBanner::FailureBanner(QWidget* parent) : QWidget(parent) {
    setObjectName("failureBanner");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    strip_ = new TintedStrip(this);
    outer->addWidget(strip_);
    outer->addWidget(divider(this));

    auto* stack = new QVBoxLayout(strip_);
    stack->setContentsMargins(10, 6, 10, 6);
    stack->setSpacing(2);
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    const QFont caption = scaledFont(font(), captionScale, QFont::Medium);
    symbol_ = new QLabel(strip_);
    symbol_->setObjectName("failureSymbol");
    message_ = wrappingLabel(strip_, caption);
    message_->setObjectName("failureMessage");
    line->addWidget(symbol_, 0, Qt::AlignTop);
    line->addWidget(message_, 1);
    stack->addLayout(line);
    // Added to the vertical stack and not to the line, so it starts under the symbol and not under
    // the message.
    suggestion_ = wrappingLabel(strip_, scaledFont(font(), smallerCaptionScale));
    suggestion_->setObjectName("failureSuggestion");
    stack->addWidget(suggestion_);
    paintSymbol();
    hide();
}

// Without an error the labels keep their old texts behind the hidden banner. An error without a
// suggestion hides that label, which gives its height back, and leaves it out of the accessible
// name; with one, the name reads "message, suggestion".
void FailureBanner::showError(const std::optional<KestrowError>& error) {
    setVisible(error.has_value());
    if (!error) return;
    message_->setText(QString::fromStdString(error->message()));
    const auto& suggestion = error->recoverySuggestion();
    suggestion_->setVisible(suggestion.has_value());
    suggestion_->setText(QString::fromStdString(suggestion.value_or("")));
    setAccessibleName(suggestion ? message_->text() + ", " + suggestion_->text() : message_->text());
}

void FailureBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The triangle's pixmap has its colour baked in, so it does not follow a new palette unless it
    // is made again.
    if (event->type() == QEvent::PaletteChange) paintSymbol();
}

// The symbol and the message take the primary ink; the suggestion the secondary one, on every
// role a label draws with, so the banner reads the same over a window or over a list's base.
void FailureBanner::paintSymbol() {
    const QColor primary = palette().color(QPalette::WindowText);
    setInk(*message_, primary);
    setInk(*suggestion_, markInk(palette()));
    // One text line high, so the triangle sits beside the first line of a message that wraps. It
    // is measured on the message's font, which must be set by then.
    const int size = QFontMetrics(message_->font()).height();
    symbol_->setPixmap(MachineSymbols::pixmap("exclamationmark.triangle.fill", size, primary, devicePixelRatioF()));
    symbol_->setFixedSize(size, size);
}

}  // namespace kestrow
