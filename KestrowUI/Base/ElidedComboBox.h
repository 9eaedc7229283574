#pragma once

#include <QComboBox>
#include <QString>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace kestrow {

// A pop-up menu whose closed face shortens the chosen entry's title in the middle with "…" to
// the room the box gives it, where a plain box clips it under its arrow; the entries in the open
// menu stay whole. Main thread.
class ElidedComboBox final : public QComboBox {
public:
    explicit ElidedComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

    // The title the closed box shows: the current entry's, shortened to its text room.
    QString shownText() const {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        return shortened(option);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        option.currentText = shortened(option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }

private:
    // The title cut to the box's text field, less the icon before it.
    QString shortened(const QStyleOptionComboBox& option) const {
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        int room = field.width();
        if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
        return fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, std::max(room, 0));
    }
};

}  // namespace kestrow
