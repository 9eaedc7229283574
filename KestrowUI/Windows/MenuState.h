#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What a window tells the menu bar: which commands apply, which titles they show, and the
// numbered list of its sessions. Each window's model publishes one and replaces it only when it
// differs by the equality below, which compares the front session only by what the menus show of
// it, so that its activity reports do not rebuild the menus.
struct MenuState {
    struct Files {
        bool hasFolder = false;
        bool panelVisible = false;
        bool showsHiddenFiles = true;
        WorkspaceFiles::Placement placement = WorkspaceFiles::Placement::below;
        bool hasEditor = false;
        bool hasText = false;
        bool canPreview = false;
        bool showsPreview = false;
        bool canSave = false;
        bool isDirty = false;
        bool editorHasKeyboard = false;
        bool sessionTakesMentions = false;
        bool canMention = false;
        bool operator==(const Files&) const = default;
    };
    struct Shells {
        bool canOpen = false;
        bool canToggle = false;
        bool showing = false;
        WorkspaceFiles::Placement placement = WorkspaceFiles::Placement::below;
        bool operator==(const Shells&) const = default;
    };
    struct Overview {
        bool canShow = false;
        bool showing = false;
        bool asked = false;
        bool canGoBack = false;
        bool canLeave = false;
        bool operator==(const Overview&) const = default;
    };

    bool hasRunner = false;
    bool sidebarVisible = true;
    bool canGrowTerminalFont = false;
    bool canShrinkTerminalFont = false;
    bool isDefaultTerminalFontSize = true;
    std::vector<std::string> recentNames;
    std::vector<SessionKey> recentKeys;
    std::optional<SessionSummary> openSession;
    bool openSessionIsLive = false;
    bool canStopOpenSession = false;
    bool canRestartOpenSession = false;
    // Why Restart Process is refused for a session whose program ended here.
    std::optional<std::string> restartRefusal;
    bool canCopyAttachCommand = false;
    bool hasSessionWaitingForPerson = false;
    int gridTargetCount = 0;
    Files files;
    Shells shells;
    Overview overview;

    bool operator==(const MenuState& other) const;
};

}  // namespace kestrow
