#pragma once

#include "KestrowUI/Files/FilesEnvironment.h"

#include <QWidget>

namespace kestrow {

class EditorPane;
class EditorSplit;
class FilePanel;
class ObservedRender;
class SplitHandle;

// The body of a window below its tabs: the file panel along the leading edge at its own handle,
// then the terminal area with the editor pane beside or below it, and the footer under those two.
// The sizes live in the files model, which clamps and saves them; this only lays them out.
class FilesWorkspace final : public QWidget {
public:
    FilesWorkspace(FilesEnvironment environment, QWidget* terminal, QWidget* footer, QWidget* window,
                   QWidget* parent = nullptr);

    FilePanel* panel() const { return panel_; }
    EditorPane* editorPane() const { return pane_; }
    EditorSplit* split() const { return split_; }
    SplitHandle* panelHandle() const { return panelHandle_; }
    // The panel's width as shown in the present width.
    double shownPanelWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void arrange();

    FilesEnvironment environment_;
    FilePanel* panel_ = nullptr;
    SplitHandle* panelHandle_ = nullptr;
    EditorPane* pane_ = nullptr;
    EditorSplit* split_ = nullptr;
    QWidget* right_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    // The frame's last measured width; until it is measured the panel shows its stored width.
    double measured_ = 0;
    bool hasMeasured_ = false;
};

}  // namespace kestrow
