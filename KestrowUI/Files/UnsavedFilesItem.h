#pragma once

#include "KestrowUI/Files/FilesEnvironment.h"

#include <QToolButton>

#include <string>

namespace kestrow {

class ObservedRender;

// "N unsaved" in the status bar while any open file of the application has unsaved edits: a menu
// of them, the chosen one opened in this window's editor. Takes no room while there are none;
// disabled while the window has no folder in front.
class UnsavedFilesItem final : public QToolButton {
public:
    explicit UnsavedFilesItem(FilesEnvironment environment, QWidget* parent = nullptr);

    static std::string help(int count, bool canOpen);
    static QIcon dot();

    // A line of the status bar's text high, as its labels are: a tool button's own frame would
    // make the bar, and the terminal above it, change height whenever the item came or went.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void render();

    FilesEnvironment environment_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
