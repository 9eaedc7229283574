#pragma once

#include "KestrowUI/Files/WorkspaceFiles.h"

namespace kestrow {

// How a window's panes are laid out when an arrangement places it or puts it back: the session
// list, the file panel, and where the editor and the shells stand.
struct PaneLayout {
    bool showsList = true;
    bool showsFilePanel = false;
    WorkspaceFiles::Placement editorPlacement = WorkspaceFiles::Placement::below;
    WorkspaceFiles::Placement shellPlacement = WorkspaceFiles::Placement::below;
    bool operator==(const PaneLayout&) const = default;
};

}  // namespace kestrow
