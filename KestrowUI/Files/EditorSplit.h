#pragma once

#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrow {

class SplitHandle;

// A primary view (the terminal) with an editor beside or below it, split by a handle that shares
// the length by the editor's fraction. The editor gets its share, at least its minimum, but never
// so much that the primary drops below its own minimum; when the whole length cannot hold the
// primary's minimum the editor is hidden rather than given a length below nothing. Dragging
// reports the new share through `onFraction`; a double-click reports half beside and
// `resetFraction` below. It stores no size itself. Main thread only.
class EditorSplit : public QWidget {
public:
    using Placement = WorkspaceFiles::Placement;
    static constexpr double primaryMinimumWidth = 320;
    static constexpr double primaryMinimumHeight = 120;
    static constexpr double editorMinimumHeight = 110;

    struct Fields {
        Placement placement = Placement::below;
        double fraction = WorkspaceFiles::defaultFraction;
        bool showsEditor = false;
        double secondaryMinimumWidth = WorkspaceFiles::editorMinimumWidth;
        double resetFraction = WorkspaceFiles::defaultFraction;
        bool operator==(const Fields&) const = default;
    };

    EditorSplit(QWidget* primary, QWidget* editor, std::function<void(double)> onFraction, QWidget* parent = nullptr);

    // The editor's length along the split for a whole length of `total`.
    static double trailing(const Fields& fields, double total);
    // The share a drag of the handle to `position` asks for.
    static double fractionAt(double position, double total);

    void set(const Fields& fields);
    const Fields& fields() const { return fields_; }
    QWidget* primary() const { return primary_; }
    QWidget* editor() const { return editor_; }
    // Puts another editor view in place of the present one (which the caller then owns).
    void setEditor(QWidget* editor);
    SplitHandle* handle() const { return handle_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool across() const { return fields_.placement == Placement::beside; }
    double total() const { return across() ? width() : height(); }
    void arrange();

    Fields fields_;
    QPointer<QWidget> primary_;
    QPointer<QWidget> editor_;
    SplitHandle* handle_ = nullptr;
    std::function<void(double)> onFraction_;
};

}  // namespace kestrow
