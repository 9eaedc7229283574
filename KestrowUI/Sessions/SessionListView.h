#pragma once

#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Sessions/GroupArchive.h"
#include "KestrowUI/Sessions/RowClickCatcher.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Sessions/SessionListHost.h"
#include "KestrowUI/Sessions/SessionListModel.h"

#include <QWidget>

#include <functional>
#include <vector>

class QFrame;
class QLabel;
class QDrag;
class QListView;
class QPushButton;
class QToolButton;
class QUndoStack;

namespace kestrow {

class CopyingLines;
class FailureBanner;
class ObservedRender;

class EarlierNote;
class WelcomeListNote;
class OpenSessionsSection;
class ProjectsSection;
class SessionRowDelegate;

// The folder list of the sidebar: its header with the fold button and the filter bar, the
// failure banner, the grouped list (or its empty state) and the undo bar of the last archive.
// It keeps no state of its own beyond what it draws: it follows the browser model and the
// archiver and calls the host. Plain clicks reveal, double clicks open; clicks with Ctrl or
// Shift only select. Return opens the selection; Up and Down cross into the neighbouring group
// from a group's first or last row.
class SessionListView : public QWidget {
public:
    SessionListView(SessionListHost& host, SessionBrowserModel& browser, GroupArchiver& archiver,
                    QUndoStack* undoStack = nullptr, QWidget* parent = nullptr);
    ~SessionListView() override;

    QListView& list() const { return *list_; }
    // Carries out a row's drag in place of the desktop's own drag loop.
    void setRunDrag(std::function<void(QDrag&)> run);
    OpenSessionsSection& openSessionsSection() const { return *openSection_; }
    ProjectsSection& projectsSection() const { return *projectsSection_; }
    SessionListModel& model() const { return *model_; }
    FailureBanner& failureBanner() const { return *failure_; }
    QLabel& headerNotes() const { return *notes_; }
    CopyingLines& copyingLines() const { return *copying_; }
    QPushButton& retryIndexingButton() const { return *retryIndexing_; }
    EarlierNote& earlierNote() const { return *earlierNote_; }
    WelcomeListNote& welcomeListNote() const { return *welcomeNote_; }
    QWidget& undoBar() const { return *undoBar_; }
    QLabel& undoMessage() const { return *undoMessage_; }
    QPushButton& undoButton() const { return *undoButton_; }
    QLabel& emptyState() const { return *empty_; }
    QToolButton& archivedChip() const { return *archivedChip_; }

    // The badges of the machines the menu offers.
    void setMachines(std::vector<MachineBadge> machines);
    bool isExpanded() const;
    void setExpanded(bool expanded);

    // What stands in place of an empty folder list.
    struct EmptyState {
        std::string title;
        std::string symbol;
        std::string description;
        bool operator==(const EmptyState&) const = default;
    };
    // `listed`: the store has answered the list's reading with no rows (it has not merely not
    // answered yet, or failed); only then may the list say there are none.
    static EmptyState emptyState(const SessionListHost& host, const SessionFilter& filter, bool listed);

    // The context menu a right-click on that row would open.
    std::vector<MenuItem> menuItems(int row);

    // The least height of the folder list, or of the empty state in its place, while it shows.
    static constexpr int contentMinimumHeight = 200;

    // What a list whose browser times the launch calls once, when it has drawn the store's first
    // list (its rows or its empty state); the program sets it.
    static std::function<void()>& launchDrawn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void onClicked(int row, Qt::KeyboardModifiers modifiers);
    void onSelectionChanged();
    // Draws the host's selection when the list shows another.
    void selectFromHost();
    void showMenu(const QPoint& at);
    void chooseScope(std::optional<MachineScope> scope);
    // Once a paint shows the store's first list: the host is told, and so is the launch's
    // usable window when the browser times the launch.
    void noteFirstPaint(const QObject* painted);

    SessionListHost& host_;
    SessionBrowserModel& browser_;
    GroupArchiver& archiver_;
    QUndoStack* undoStack_;
    OpenSessionsSection* openSection_;
    QFrame* openDivider_;
    ProjectsSection* projectsSection_;
    QFrame* projectsDivider_;
    SessionListModel* model_;
    // Redraws the rows when a fact they paint changes; follows the rows of the last render.
    ObservedRender* rowFacts_ = nullptr;
    SessionRowDelegate* delegate_;
    QListView* list_;
    QToolButton* foldButton_;
    QToolButton* machineButton_;
    QToolButton* archivedChip_;
    QLabel* notes_;
    CopyingLines* copying_;
    QPushButton* retryIndexing_;
    FailureBanner* failure_;
    EarlierNote* earlierNote_;
    WelcomeListNote* welcomeNote_;
    QLabel* empty_;
    QWidget* foldedRoom_;
    QWidget* undoBar_;
    QLabel* undoMessage_;
    QPushButton* undoButton_;
    std::vector<MachineBadge> machines_;
    bool syncingSelection_ = false;
    // Whether what the list shows came from the store, and whether its first drawing was noted.
    bool showsListedRows_ = false;
    bool firstPaintNoted_ = false;
    RowClickCatcher clicks_;
};

}  // namespace kestrow
