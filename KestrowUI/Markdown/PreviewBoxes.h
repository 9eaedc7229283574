#pragma once

#include <QObject>
#include <QRgb>

#include <vector>

class QPainter;
class QRectF;
class QTextDocument;

namespace kestrow {

// The boxes a preview's text is drawn in that are not text: the bar beside a quote and the
// rule under a heading or between sections. They are painted by the view
// around the blocks they hold rather than made one-cell tables, as every table is a frame that
// each of Qt's layout steps and hit tests walks: a long README has thousands of them. Kept in
// the document they belong to (as its child), so they go wherever it goes, across threads too.
class PreviewBoxes final : public QObject {
public:
    enum class Kind {
        // A bar `width` wide left of its blocks, from `above` them to `below` them.
        quote,
        // A line `width` thick, centred `padding` below its last block.
        rule,
    };

    struct Box {
        Kind kind = Kind::quote;
        // The first and last block it holds, by number.
        int first = 0;
        int last = 0;
        // From the left and right edges of the text's column.
        double left = 0;
        double right = 0;
        double above = 0;
        double below = 0;
        double padding = 0;
        double width = 0;
        QRgb colour = 0;
    };

    explicit PreviewBoxes(QTextDocument& document);

    // The boxes of each depth of nesting; within a depth they never overlap and are in the text's order.
    std::vector<std::vector<Box>> levels;

    // The boxes kept in that document, if any.
    static const PreviewBoxes* of(const QTextDocument& document);
    // Paints the boxes that reach into `clip` (in document coordinates) once Qt has painted the
    // text there, so that all they need is laid out.
    void paint(QPainter& painter, const QTextDocument& document, const QRectF& clip) const;
};

}  // namespace kestrow
