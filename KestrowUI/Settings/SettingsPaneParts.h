#pragma once

#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace kestrow::SettingsPaneParts {

// The pieces every settings pane is made of.
// A help text below the control it explains: smaller, secondary, wrapping to the pane's width.
// Told the width the pane gives it, it is laid out once, at that width (WrappedText::setLaidWidth).
QLabel* helpText(const QString& text, QWidget* parent, int laidWidth = 0);
// A warning under a row: orange, wrapping; hidden until it has a text.
QLabel* warningText(QWidget* parent);
// A divider with 8 points above and below.
QFrame* separator(QWidget* parent);
// The sentence of a control whose subject is not in this version: secondary, wrapping.
QLabel* notYetText(const QString& text, QWidget* parent);

}  // namespace kestrow::SettingsPaneParts
