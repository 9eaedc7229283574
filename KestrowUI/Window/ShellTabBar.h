#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace kestrow {

class ShellsHost;
class ObservedRender;
class ShellTab;

// The strip over a session's shells: a tab per shell, a button that opens another, and at the
// right end the buttons that move the pane to the session's other side and hide it.
class ShellTabBar : public QWidget {
public:
    static constexpr int height = 26;

    // What the placement button offers: always the other side.
    struct PlacementButton {
        std::string icon;
        std::string toolTip;
        std::string accessibleName;
        WorkspaceFiles::Placement moveTo;
        bool operator==(const PlacementButton&) const = default;
    };
    static PlacementButton placementButton(WorkspaceFiles::Placement current);
    // The shell name alone for one shell; name and position from 1 for more.
    static std::vector<std::string> titles(std::size_t count, const std::string& shellName);

    ShellTabBar(std::shared_ptr<ShellsHost> host, SessionKey owner, TerminalTheme theme, QWidget* parent = nullptr);

    std::vector<ShellTab*> tabs() const { return tabs_; }
    QToolButton* newButton() const { return new_; }
    QToolButton* placement() const { return placement_; }
    QToolButton* hideButton() const { return hide_; }

private:
    void render();

    std::shared_ptr<ShellsHost> host_;
    SessionKey owner_;
    TerminalTheme theme_;
    QScrollArea* scroll_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    std::vector<ShellTab*> tabs_;
    QToolButton* new_ = nullptr;
    QToolButton* placement_ = nullptr;
    QToolButton* hide_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
