/*
 * Keeps the label's pixmap, help and visibility in step with one optional badge, redrawing on a
 * new badge or a new palette.
 */
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Machines/MachineSymbols.h"

#include <QEvent>

namespace kestrow {

MachineIcon::MachineIcon(int size, bool showsHelp, QWidget* parent) : QLabel(parent), size_(size), showsHelp_(showsHelp) {
    setObjectName("machineIcon");
    hide();
}

void MachineIcon::setBadge(const std::optional<MachineBadge>& badge) {
    // Skips only when the visibility matches too; isHidden reports the label's own flag, so a
    // parent not yet shown does not force a redraw.
    if (badge == badge_ && (badge.has_value() == !isHidden())) return;
    badge_ = badge;
    draw();
    setVisible(badge_.has_value());
}

void MachineIcon::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The ink is baked into the pixmap, so a new palette needs a new one.
    if (event->type() == QEvent::PaletteChange && badge_) draw();
}

void MachineIcon::draw() {
    if (!badge_) {
        clear();
        setToolTip({});
        setAccessibleName({});
        return;
    }
    setPixmap(MachineSymbols::badgePixmap(*badge_, size_, markInk(palette()), devicePixelRatioF()));
    setAccessibleName(QString::fromStdString(badge_->tooltip));
    setToolTip(showsHelp_ ? QString::fromStdString(badge_->tooltip) : QString());
}

}  // namespace kestrow
