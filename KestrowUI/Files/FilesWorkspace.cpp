/*
 * Places the file panel, its drag handle and the terminal side by hand inside a window's body. A
 * drag changes no widget directly: it stores a size in the files model, and render() reads the
 * sizes back and arranges everything from them. The frame's width must be recorded before a
 * render, because the shown panel width is worked out from it.
 */
#include "KestrowUI/Files/FilesWorkspace.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Files/EditorPane.h"
#include "KestrowUI/Files/EditorSplit.h"
#include "KestrowUI/Files/FilePanel.h"
#include "KestrowUI/Files/SplitHandle.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace kestrow {

FilesWorkspace::FilesWorkspace(FilesEnvironment environment, QWidget* terminal, QWidget* footer, QWidget* window,
                               QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
    setObjectName("filesWorkspace");
    panel_ = new FilePanel(environment_, this);
    right_ = new QWidget(this);
    auto* column = new QVBoxLayout(right_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    pane_ = new EditorPane(environment_, window, nullptr);
    WorkspaceFiles& files = *environment_.files;
    split_ = new EditorSplit(terminal, pane_, [&files](double fraction) { files.setEditorFraction(fraction); }, right_);
    column->addWidget(split_, 1);
    if (footer) column->addWidget(footer);
    // Until the frame is measured, infinity stands for its width, so it sets no limit. The last
    // callback stores the default width regardless of the frame, and shownPanelWidth() fits it
    // when reading.
    panelHandle_ = new SplitHandle(
        SplitHandle::Axis::horizontal, [this] { return shownPanelWidth(); },
        [this](double x) { environment_.files->setPanelWidth(x, hasMeasured_ ? measured_ : std::numeric_limits<double>::infinity()); },
        [this] { environment_.files->setPanelWidth(WorkspaceFiles::defaultPanelWidth, std::numeric_limits<double>::infinity()); },
        this);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// Rounded to whole pixels so that the cast in arrange() cuts nothing off: 239.6 becomes 240, not
// 239.
double FilesWorkspace::shownPanelWidth() const {
    return std::round(environment_.files->panelWidthIn(hasMeasured_ ? measured_ : std::numeric_limits<double>::infinity()));
}

void FilesWorkspace::resizeEvent(QResizeEvent*) {
    measured_ = width();
    hasMeasured_ = true;
    // The shown panel width depends on the frame's width: read it again under observation.
    renderer_->renderNow();
}

void FilesWorkspace::render() {
    WorkspaceFiles& files = *environment_.files;
    split_->set({files.placement.get(), files.editorFraction.get(), files.editor().has_value(),
                 WorkspaceFiles::editorMinimumWidth, WorkspaceFiles::defaultFraction});
    arrange();
}

void FilesWorkspace::arrange() {
    const bool shows = environment_.files->isPanelVisible.get();
    panel_->setVisible(shows);
    panelHandle_->setVisible(shows);
    int left = 0;
    if (shows) {
        left = static_cast<int>(shownPanelWidth());
        panel_->setGeometry(0, 0, left, height());
        // Centres the handle on the dividing pixel: a thickness of 9 would reach 4 pixels to
        // either side.
        const int spill = (SplitHandle::hitThickness - 1) / 2;
        panelHandle_->setGeometry(left - spill, 0, SplitHandle::hitThickness, height());
        // Leaves one pixel for the dividing line: a panel of 240 covers 0 to 239, the line is at
        // 240 and the rest starts at 241.
        left += 1;
    }
    right_->setGeometry(left, 0, std::max(0, width() - left), height());
    // The handle overlaps both neighbours and must lie above them to get the mouse along its whole
    // thickness.
    panelHandle_->raise();
}

}  // namespace kestrow
