#pragma once

#include "KestrowModel/TerminalTheme.h"

#include <QWidget>

class QLabel;

namespace kestrow {

// A few sample lines of terminal text in a theme's own colours.
class ThemePreview final : public QWidget {
public:
    explicit ThemePreview(QWidget* parent = nullptr);
    void setTheme(const TerminalTheme& theme);
    const TerminalTheme& theme() const { return theme_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TerminalTheme theme_ = TerminalTheme::kestrowDark();
};

// Three contrast readings of a theme's text colours, each with its verdict.
class ContrastReport final : public QWidget {
public:
    explicit ContrastReport(QWidget* parent = nullptr);
    void setTheme(const TerminalTheme& theme);
    // The reading under a label ("Text", "Hints", "Faint"): its symbol and ratio, and its tooltip.
    QString readingText(const QString& label) const;
    QString readingTooltip(const QString& label) const;

private:
    struct Reading {
        QString label;
        QWidget* box = nullptr;
        QLabel* symbol = nullptr;
        QLabel* ratio = nullptr;
    };
    Reading* reading(const QString& label);
    const Reading* reading(const QString& label) const;
    void show(Reading& reading, double ratio);

    Reading readings_[3];
};

}  // namespace kestrow
