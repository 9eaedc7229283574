#pragma once

#include <QPainterPath>
#include <QRectF>

#include <vector>

namespace kestrow {

// Codex's mark: the outline flower, as one filled outline (non-zero winding) in a design box of
// 24 by 24 units, origin at the top left, y downwards: the outer contour, the six openings
// between the bands and, fifth, the central hexagon.
struct OpenAIBlossom {
    struct Segment {
        enum class Kind { m, l, c, z };
        Kind kind = Kind::z;
        // m and l use (x, y); c uses (x1, y1, x2, y2, x, y); z none.
        double values[6] = {};

        static Segment m(double x, double y) { return {Kind::m, {x, y}}; }
        static Segment l(double x, double y) { return {Kind::l, {x, y}}; }
        static Segment c(double x1, double y1, double x2, double y2, double x, double y) {
            return {Kind::c, {x1, y1, x2, y2, x, y}};
        }
        static Segment z() { return {}; }
    };

    static const std::vector<Segment>& outline();
    // The outline scaled to the smaller side of `rect`, centred in it.
    static QPainterPath path(const QRectF& rect);
};

}  // namespace kestrow
