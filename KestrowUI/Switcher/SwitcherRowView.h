#pragma once

#include "KestrowUI/Base/PressableRow.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <QRectF>
#include <QString>
#include <QStyle>

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// A folder or page row of the switcher: its symbol, a title line (title, the computer's icon,
// a trailing text) and a second line, inset on the rounded selection the session rows have. It
// paints its texts, so a long one is cut inside the row (the title as `titleElide` says, the second
// line as `secondElide`) and never widens it; for accessibility it is one button with the row's
// label, which a press acts on as a plain click does.
class SwitcherRowView final : public PressableRow {
    Q_OBJECT

public:
    struct Text {
        // The symbol's name in the toolbar's set ("folder", "folder.badge.plus", "globe").
        std::string icon = "folder";
        std::string title;
        Qt::TextElideMode titleElide = Qt::ElideRight;
        std::string trailing;
        std::string second;
        Qt::TextElideMode secondElide = Qt::ElideRight;
        std::optional<MachineBadge> machine;
        std::string help;
        std::string accessibilityLabel;
    };

    // `clicked(first)`: a plain click (true) or one with Alt held (false).
    SwitcherRowView(Text text, bool selected, std::function<void(bool)> clicked, QWidget* parent = nullptr);

    const Text& text() const { return text_; }
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The title and second line as drawn at the row's width, and where its computer's icon stands.
    QString shownTitle() const;
    QString shownSecond() const;
    std::optional<QRectF> machinePlace() const;


protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF icon;
        QRectF title;
        QString shownTitle;
        std::optional<QRectF> machine;
        QRectF trailing;
        QRectF second;
        QString shownSecond;
    };
    Layout layout() const;

    Text text_;
    bool selected_ = false;
};

}  // namespace kestrow
