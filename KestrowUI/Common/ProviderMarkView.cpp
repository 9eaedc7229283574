/*
 * A widget that draws the mark through ProviderMark::paint() with its own palette and repaints
 * when the provider changes.
 */
#include "KestrowUI/Common/ProviderMarkView.h"

#include "KestrowUI/Common/ProviderMark.h"

#include <QPainter>

namespace kestrow {

ProviderMarkView::ProviderMarkView(ProviderID provider, int size, QWidget* parent) : QWidget(parent), provider_(provider) {
    // A fixed size keeps layouts from stretching the box that paintEvent() takes from rect().
    setFixedSize(size, size);
}

void ProviderMarkView::setProvider(ProviderID provider) {
    if (provider_ == provider) return;
    provider_ = provider;
    update();
}

void ProviderMarkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ProviderMark::paint(painter, QRectF(rect()), provider_, palette());
}

}  // namespace kestrow
