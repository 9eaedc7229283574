#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <cstdlib>
#include <functional>
#include <vector>

namespace kestrow::testing {

// Whether what `with` adds to `without` (two grabs of one view, the second with one mark more)
// is the shape `reference` draws, wherever it stands: every clearly inked pixel of the reference
// changed, and nothing changed outside it. The faintest edge pixels may blend into the ground.
inline bool addsShapeOf(const QImage& without, const QImage& with, const QImage& reference) {
    const QImage a = without.convertToFormat(QImage::Format_ARGB32);
    const QImage b = with.convertToFormat(QImage::Format_ARGB32);
    const QImage r = reference.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size()) return false;
    std::vector<QPoint> changed;
    QRect changedBounds;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y)) continue;
            changed.emplace_back(x, y);
            changedBounds |= QRect(x, y, 1, 1);
        }
    }
    QRect inkBounds;
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width(); ++x) {
            if (qAlpha(r.pixel(x, y)) > 0) inkBounds |= QRect(x, y, 1, 1);
        }
    }
    if (changed.empty() || inkBounds.isEmpty()) return false;
    const auto inked = [&](QPoint p, int least) { return r.rect().contains(p) && qAlpha(r.pixel(p)) >= least; };
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint offset = changedBounds.topLeft() - inkBounds.topLeft() + QPoint(dx, dy);
            bool fits = true;
            for (const QPoint& p : changed) fits = fits && inked(p - offset, 1);
            for (int y = 0; y < r.height() && fits; ++y) {
                for (int x = 0; x < r.width() && fits; ++x) {
                    const QPoint p(x, y);
                    if (inked(p, 24) && (!a.rect().contains(p + offset) || a.pixel(p + offset) == b.pixel(p + offset))) fits = false;
                }
            }
            if (fits) return true;
        }
    }
    return false;
}

// Whether `grab` shows, at `place`, what `paint` draws there over the view's own ground (the colour
// at the top of that place's column, two pixels down).
inline bool drawsAt(const QImage& grab, const QRectF& place, const std::function<void(QPainter&)>& paint) {
    QImage expected = grab.convertToFormat(QImage::Format_ARGB32);
    const QRect box = place.toAlignedRect();
    {
        QPainter painter(&expected);
        painter.fillRect(box, QColor::fromRgba(expected.pixel(box.left(), 2)));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(box);
        paint(painter);
    }
    const QImage shown = grab.convertToFormat(QImage::Format_ARGB32);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb a = expected.pixel(x, y), b = shown.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qGreen(a) - qGreen(b)) > 3 || std::abs(qBlue(a) - qBlue(b)) > 3) return false;
        }
    }
    return true;
}

}  // namespace kestrow::testing
