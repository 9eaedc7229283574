#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kestrow {

// The look of buttons drawn on a terminal's own background (the resume bar, the remote cover):
// a capsule tinted with the colour the caller passes, the terminal's foreground, instead of the
// desktop's button look, so that the button takes the terminal theme's colours.
struct TerminalButtonStyle {
    QColor foreground;
    bool isProminent = false;

    struct Opacities {
        double fill = 0;
        double border = 0;
        double label = 0;
        bool operator==(const Opacities&) const = default;
    };
    // Fill: 0.14 prominent or 0.07 plain, plus 0.12 while pressed, halved while disabled.
    // Border: 0.30 prominent or 0.18 plain, 0.12 either way while disabled. Label: 1, or 0.35
    // while disabled; pressing never changes it.
    static Opacities opacities(bool prominent, bool enabled, bool pressed);
};

// A push button drawn in that style. The whole capsule, padding included, takes the click.
class TerminalButton : public QAbstractButton {
    Q_OBJECT

public:
    TerminalButton(const QString& text, TerminalButtonStyle style, QWidget* parent = nullptr);
    void setStyle(TerminalButtonStyle style);
    const TerminalButtonStyle& buttonStyle() const { return style_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TerminalButtonStyle style_;
};

}  // namespace kestrow
