/*
 * Lays out a primary widget and an optional editor along one axis, with a drag handle between
 * them. A change of fields, editor or size ends in arrange, which turns the stored fraction into a
 * length through trailing and places the widgets. A drag runs the other way: the handle's position
 * becomes a fraction for the callback, and the layout moves only once set is called with it.
 */
#include "KestrowUI/Files/EditorSplit.h"

#include "KestrowUI/Files/SplitHandle.h"
#include "KestrowUI/Files/SplitLayout.h"

#include <algorithm>

namespace kestrow {

EditorSplit::EditorSplit(QWidget* primary, QWidget* editor, std::function<void(double)> onFraction, QWidget* parent)
    : QWidget(parent), primary_(primary), editor_(editor), onFraction_(std::move(onFraction)) {
    if (primary_) primary_->setParent(this);
    if (editor_) editor_->setParent(this);
    handle_ = new SplitHandle(
        SplitHandle::Axis::vertical, [this] { return total() - trailing(fields_, total()); },
        [this](double position) {
            if (onFraction_) onFraction_(fractionAt(position, total()));
        },
        [this] {
            if (onFraction_) onFraction_(across() ? 0.5 : fields_.resetFraction);
        },
        this);
    arrange();
}

// Placed below with a fraction of 0.25, a total of 600 gives 150. At 200 the share of 50 is raised
// towards the minimum of 110 but stops at the 80 the primary leaves. At 100 that room is -20, so
// the result is 0.
double EditorSplit::trailing(const Fields& fields, double total) {
    if (!fields.showsEditor) return 0;
    const bool across = fields.placement == Placement::beside;
    const double secondaryMinimum = across ? fields.secondaryMinimumWidth : editorMinimumHeight;
    const double primaryMinimum = across ? primaryMinimumWidth : primaryMinimumHeight;
    const double room = total - primaryMinimum;
    // Below nothing when even the primary's minimum does not fit: the editor then goes.
    return std::max(0.0, std::max(std::min(room, fields.fraction * total), std::min(room, secondaryMinimum)));
}

// A position of 450 in 600 gives 0.25. The result is not clamped, as trailing applies the minimums
// later. The floor of 1 avoids dividing by a zero length.
double EditorSplit::fractionAt(double position, double total) { return (total - position) / std::max(1.0, total); }

void EditorSplit::set(const Fields& fields) {
    if (fields == fields_) return;
    fields_ = fields;
    arrange();
}

void EditorSplit::setEditor(QWidget* editor) {
    if (editor_ == editor) return;
    if (editor_) editor_->setParent(nullptr);
    editor_ = editor;
    if (editor_) editor_->setParent(this);
    arrange();
}

void EditorSplit::resizeEvent(QResizeEvent*) { arrange(); }

void EditorSplit::arrange() {
    handle_->setAxis(across() ? SplitHandle::Axis::horizontal : SplitHandle::Axis::vertical);
    const double length = trailing(fields_, total());
    const bool showsEditor = fields_.showsEditor && editor_ && length > 0;
    const auto places = SplitLayout{across(), length}.place(rect(), showsEditor ? 3 : 1);
    if (primary_) {
        primary_->setGeometry(places[0]);
        primary_->show();
    }
    handle_->setVisible(showsEditor);
    if (editor_) editor_->setVisible(showsEditor);
    if (!showsEditor) return;
    // The hit area is wider than the one-pixel slot and lies over both neighbours, centred on it.
    const QRect slot = places[1];
    const int spill = (SplitHandle::hitThickness - 1) / 2;
    handle_->setGeometry(across() ? QRect(slot.x() - spill, slot.y(), SplitHandle::hitThickness, slot.height())
                                  : QRect(slot.x(), slot.y() - spill, slot.width(), SplitHandle::hitThickness));
    editor_->setGeometry(places[2]);
    handle_->raise();
}

}  // namespace kestrow
