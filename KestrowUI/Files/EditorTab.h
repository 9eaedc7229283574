#pragma once

#include "KestrowUI/Files/FilesEnvironment.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QToolButton;

namespace kestrow {

class ObservedRender;

// One tab of the editor's strip: icon, name (and the folder text that tells it from a tab of the
// same name), and a close slot showing the close button under the pointer or on a clean front
// tab, the unsaved dot on a dirty tab elsewhere, or nothing. Clicking selects; it can be dragged
// out (the file, or a machine file's path as text) and takes files dropped on it. Main thread only.
class EditorTab final : public QWidget {
public:
    static constexpr double nameLimit = 170;
    static constexpr double folderLimit = 110;
    enum class Slot { close, dot, empty };

    explicit EditorTab(FilesEnvironment environment, QWidget* parent = nullptr);

    void setTab(const WorkspaceFiles::Editor& editor, bool isFront, const std::optional<std::string>& folder);

    static std::string accessibilityName(const std::string& name, const std::optional<std::string>& folder, bool isDirty);
    // The width a text gets in a tab: its measured width, rounded up, plus one, at most `limit`.
    static double width(const QString& text, double limit);
    static Slot slot(bool isHovering, bool isFront, bool isDirty);

    const WorkspaceFiles::Editor& editor() const { return editor_; }
    Slot shownSlot() const { return slot_; }
    bool isDropTarget() const { return isDropTarget_; }
    QToolButton* closeButton() const { return close_; }
    // The context menu's items as they stand now (title, enabled); a separator has an empty title.
    std::vector<std::pair<std::string, bool>> menuItems() const;
    void runMenuItem(const std::string& title);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void startDrag();
    bool isDirty() const;
    std::string name() const;
    bool mayMention() const;

    FilesEnvironment environment_;
    WorkspaceFiles::Editor editor_;
    bool isFront_ = false;
    // The editor's theme, whose accent marks the tab in front.
    TerminalTheme theme_ = TerminalTheme::kestrowLight();
    std::optional<std::string> folder_;
    bool isHovering_ = false;
    bool isDropTarget_ = false;
    std::optional<QPoint> pressedAt_;
    Slot slot_ = Slot::empty;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QToolButton* close_ = nullptr;
    QWidget* dot_ = nullptr;
    QWidget* slotArea_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
