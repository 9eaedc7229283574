/*
 * Builds the line as a QFrame, which a non-null parent owns and deletes.
 */
#include "KestrowUI/Base/Divider.h"

namespace kestrow {

QFrame* divider(QWidget* parent, QFrame::Shadow shadow) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(shadow);
    return line;
}

}  // namespace kestrow
