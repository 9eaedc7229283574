#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace kestrow {

// The draggable line between two parts of a split. It draws one separator-coloured pixel in the
// middle of a hit area `hitThickness` wide (the split centres it over its one-pixel slot), pushes
// the resize cursor while the pointer is over it and pops it when the pointer leaves or the handle
// goes, so a pushed cursor is never left behind. A drag moves from the position at its first
// movement of at least one pixel; a double-click resets. Hidden from accessibility: the splits
// are not moved from the keyboard.
class SplitHandle final : public QWidget {
public:
    // horizontal: dragged left and right, drawn as a vertical line.
    enum class Axis { horizontal, vertical };
    static constexpr int hitThickness = 10;

    SplitHandle(Axis axis, std::function<double()> current, std::function<void(double)> onDrag,
                std::function<void()> reset, QWidget* parent = nullptr);
    ~SplitHandle() override;

    Axis axis() const { return axis_; }
    void setAxis(Axis axis);
    bool isHovering() const { return isHovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void hover(bool hovering);

    Axis axis_;
    std::function<double()> current_;
    std::function<void(double)> onDrag_;
    std::function<void()> reset_;
    std::optional<double> startedAt_;
    std::optional<QPointF> pressedAt_;
    bool isHovering_ = false;
};

}  // namespace kestrow
