/*
 * Builds the small widgets that settings panes share: texts in a reduced font and a divider with
 * spacing. The texts start from one wrapping label, which each function then recolours for its
 * purpose.
 */
#include "KestrowUI/Settings/SettingsPaneParts.h"

#include "KestrowUI/Base/Divider.h"
#include "KestrowUI/Settings/WrappedText.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>

namespace kestrow::SettingsPaneParts {

namespace {

// Scales the font it finds rather than setting a fixed size, so 10 points become 9 and a larger
// base font stays larger here too.
WrappedText* wrapping(const QString& text, QWidget* parent) {
    auto* label = new WrappedText(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

}  // namespace

QLabel* helpText(const QString& text, QWidget* parent, int laidWidth) {
    WrappedText* label = wrapping(text, parent);
    label->setLaidWidth(laidWidth);
    QPalette palette = label->palette();
    // Copies the placeholder colour as it is now, for the active, inactive and disabled states
    // alike.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

QLabel* warningText(QWidget* parent) {
    QLabel* label = wrapping(QString(), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xd0, 0x6a, 0x00));
    label->setPalette(palette);
    // Hidden explicitly, so showing the parent does not bring it up.
    label->hide();
    return label;
}

QFrame* separator(QWidget* parent) {
    QFrame* line = divider(parent);
    line->setContentsMargins(0, 8, 0, 8);
    return line;
}

QLabel* notYetText(const QString& text, QWidget* parent) { return helpText(text, parent); }

}  // namespace kestrow::SettingsPaneParts
