#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Files/FilesEnvironment.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kestrow {

class ElidedLabel;
class MachineIcon;

class CopyingRow;
class ObservedRender;

// The column beside the session that shows the root folder: a header (the root's name, New file,
// the options menu), a notice while the root's machine is away, the tree of the root or the
// sentence in its place, and one row per copy still under way. It keeps no state of its own.
class FilePanel final : public QWidget {
public:
    static constexpr int machineIconSize = 10;
    static constexpr const char* newFileHelp = "New file in the selected folder (Ctrl+Alt+Shift+N)";

    explicit FilePanel(FilesEnvironment environment, QWidget* parent = nullptr);

    // The title's tooltip.
    static std::string rootHelp(const WorkspaceFiles& files, const std::optional<std::string>& machineName);
    // The machine clause of a root whose machine has not answered: connected reads as connecting.
    static std::string awayClause(const MachineBadge& badge);
    // Whether the badge's machine is out of reach (a badge without a state is).
    static bool isAway(const std::optional<MachineBadge>& badge);

    // Told the badge of the root's machine (none on this computer) whenever it changes.
    std::function<void(const std::optional<MachineBadge>&)> onMachine;
    // Hosts the tree of the root; the panel shows it while the model has a tree.
    void setTreeView(QWidget* tree);
    QWidget* treeView() const { return tree_; }

    QLabel* title() const;
    QToolButton* newFileButton() const { return newFile_; }
    QToolButton* optionsButton() const { return options_; }
    // The options menu's items: the hidden files' toggle, then what the root offers.
    std::vector<MenuItem> optionItems() const;
    QLabel* notice() const { return notice_; }
    // The sentence shown in place of the tree, empty when none is.
    QString sentence() const;
    std::vector<CopyingRow*> copyRows() const;

private:
    void render();
    void renderOptions();
    void followHiddenSetting();
    void renderCopies();

    FilesEnvironment environment_;
    ElidedLabel* title_ = nullptr;
    MachineIcon* machineIcon_ = nullptr;
    QToolButton* newFile_ = nullptr;
    QToolButton* options_ = nullptr;
    QLabel* notice_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* sentence_ = nullptr;
    QWidget* empty_ = nullptr;
    QPointer<QWidget> tree_;
    QWidget* treeHolder_ = nullptr;
    QWidget* copiesDivider_ = nullptr;
    QVBoxLayout* copies_ = nullptr;
    std::map<Uuid, CopyingRow*> copyRows_;
    std::optional<bool> shownHidden_;
    std::optional<std::optional<MachineBadge>> shownBadge_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
