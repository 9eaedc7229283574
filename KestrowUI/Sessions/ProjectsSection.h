#pragma once

#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Projects/FavoritesBecameProjectsNote.h"
#include "KestrowUI/Sessions/CompactSessionRow.h"
#include "KestrowUI/Sessions/RowClickCatcher.h"
#include "KestrowUI/Sessions/SessionListHost.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDrag;
class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace kestrow {

// The user's projects in the sidebar: a header that folds the section, then one block per
// active project: the project's row and, while it is expanded, its sessions as compact rows (or
// a line saying it has none); then, when some project is archived, the "Archived Projects" row
// whose fold lists their blocks. It keeps no state: the folds and the sessions come from the host.
class ProjectsSection : public QWidget {
public:
    // One line of the section below its header.
    struct Entry {
        enum class Kind { project, session, empty, earlier, archivedProjects };
        Kind kind = Kind::project;
        // The block's project.
        UserProject project;
        // A project line: whether its block is expanded; a fold row: whether its fold is open.
        bool isExpanded = false;
        // An empty line: whether it offers to start a session in the project.
        bool offersNewSession = false;
        // An Earlier row: how many sessions it folds, and the mark of the live ones while closed.
        int count = 0;
        std::optional<ShownState> mark;
        // A session line.
        std::optional<CompactSessionRow> row;
        // A project line: the project's name; an empty line: what it says.
        std::string text;
        std::string accessibilityLabel;
    };

    explicit ProjectsSection(SessionListHost& host, QWidget* parent = nullptr);
    ~ProjectsSection() override;

    QWidget& header() const;
    // The one-time note that the favourite folders became projects (hidden when not due).
    FavoritesBecameProjectsNote& favoritesNote() const { return *favoritesNote_; }
    // A project line's tooltip: which folders' new sessions join it, or that it is filled by hand.
    static QString help(const UserProject& project);
    const std::vector<Entry>& entries() const { return entries_; }
    QWidget* entryWidget(int index) const;
    // The context menu of a line: a project's or a session's actions; none for other lines.
    std::vector<MenuItem> menuItems(int index);
    // The header's context menu.
    std::vector<MenuItem> headerMenuItems();
    // Carries out a session row's drag; the desktop's own drag loop unless replaced.
    std::function<void(QDrag&)> runDrag;
    // What a drop onto a project's line adds to it: the sessions the dragged session carries, as
    // far as this window knows them; none for a line that is no project's or a foreign payload.
    std::vector<SessionSummary> droppedSessions(int index, const QMimeData* data) const;
    // Adds them to the line's project as one undoable change; false (refused) when there are none.
    bool drop(int index, const QMimeData* data);

private:
    class HeaderView;
    class EntryView;
    friend class HeaderView;
    friend class EntryView;

    void render();
    void addBlock(const ProjectSection& section);
    void addSessions(const ProjectSection& section, const std::vector<SessionSummary>& sessions);
    // A left-button press or double click on a line.
    void pressed(int index, const QMouseEvent& event);
    void startDrag(int index);
    void showMenu(std::vector<MenuItem> items, const QPoint& global);
    // The context menu of the line at `index`.
    void showMenu(int index, const QPoint& global);

    SessionListHost& host_;
    HeaderView* header_;
    FavoritesBecameProjectsNote* favoritesNote_;
    QScrollArea* scroll_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    std::vector<EntryView*> views_;
    std::vector<Entry> entries_;
    RowClickCatcher clicks_;
};

}  // namespace kestrow
