#pragma once

#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Sessions/SessionListHost.h"
#include "KestrowUI/Sessions/SessionRow.h"

#include <QAbstractListModel>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrow {

// The folder list as flat rows for a list view: each group's header, then, while the group is
// expanded, its sessions (those not used lately under an Earlier row); the groups none of whose
// sessions was used lately come last, under one Earlier Folders row, each with all its sessions. A new list of groups
// updates the rows in place: rows that went are removed, moved rows moved, new ones inserted and
// changed ones redrawn, so a commit that touches one session touches one row.
class SessionListModel : public QAbstractListModel {
public:
    enum class Kind { header, session, earlier, earlierFolders };
    struct Item {
        Kind kind = Kind::session;
        int group = 0;  // for the Earlier Folders row, the first group it folds
        // The session's place in its group; for an Earlier or Earlier Folders row, how many
        // sessions or folders it folds.
        int index = 0;
        // A worktree's row drawn under its repository's group, in the same part of the list.
        bool underParent = false;
        bool operator==(const Item&) const = default;
    };
    static constexpr int rowDataRole = Qt::UserRole + 1;

    explicit SessionListModel(SessionListHost& host, QObject* parent = nullptr);

    // Takes the browser's groups as they are, shared; the same list again changes nothing.
    void setGroups(SharedProjectGroups groups);
    void setGroups(std::vector<ProjectGroup> groups);
    const std::vector<ProjectGroup>& groups() const { return *groups_; }
    // A group's section fold, which the host keeps.
    bool isCollapsed(const ProjectKey& group) const;
    void setExpanded(const ProjectKey& group, bool expanded);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A session row drags as the program's own session tab, which a project's row takes in.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    const Item* item(int row) const;
    const ProjectGroup* groupAt(int row) const;
    const SessionSummary* sessionAt(int row) const;
    // An Earlier row: whether its fold is open.
    bool isEarlierOpen(int row) const;
    // Opens or closes the fold of that Earlier row (every group's with `every`), or of the
    // Earlier Folders row.
    void toggleEarlier(int row, bool every);
    // The state of the live sessions a closed Earlier or Earlier Folders fold hides; none when
    // open or none is live.
    std::optional<ShownState> earlierMark(int row) const;
    std::optional<int> rowOf(const SessionKey& key) const;
    // A header's title: a worktree drawn under its repository's group goes by its own folder's
    // name, one standing on its own by its project's.
    std::string headerTitle(int row) const;
    // The computer a header's folder is on, where it has a badge; none for this computer's.
    std::optional<MachineBadge> headerMachine(int row) const;
    // The row a session shows as (worked out fresh each time it is asked).
    SessionRow sessionRow(int row) const;
    // Reads every fact of the window that the rows `first` to `last` draw (each session's live
    // state and computer, the folds' marks, the headers' computers), so that a view following what
    // this read redraws those rows when one changes: the rows paint those facts only when they are
    // painted. A view reads the rows it shows; the others read theirs fresh when they come into view.
    void readDrawnFacts(int first, int last) const;

    // Up (-1) or Down (+1) from the first or last session row drawn in a group into the group
    // drawn next to it, when that group is collapsed: it is expanded and its first (Down) or last
    // (Up) drawn row is the answer. None anywhere else: within a group, and into a group whose
    // rows are drawn, the next session row down or up is the step.
    std::optional<int> stepAcrossGroups(int row, int step);

    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };

    // How a row's identity text is hashed when rows are matched across lists; equal hashes are
    // told apart by the texts themselves. Tests make every identity collide with it.
    using IdentityHash = std::size_t (*)(std::string_view);
    void setIdentityHash(IdentityHash hash) { identityHash_ = hash; }

private:
    // More rows moving than this reset the list instead.
    static constexpr std::size_t maximumMoves = 64;

    // What a row stands for across lists: a group's header or Earlier row (the group's key) or a
    // session (its key), viewing the text in the groups it came from.
    struct Identity {
        std::size_t hash;
        Kind kind;
        std::string_view text;
        bool operator==(const Identity& other) const {
            return hash == other.hash && kind == other.kind && text == other.text;
        }
    };
    struct IdentityHasher {
        std::size_t operator()(const Identity& identity) const { return identity.hash; }
    };
    using Places = std::unordered_map<Identity, int, IdentityHasher>;

    static std::string_view identityText(const Item& item, const std::vector<ProjectGroup>& groups);
    Identity identity(const Item& item, const std::vector<ProjectGroup>& groups) const;
    static bool sameIdentity(const Item& before, const std::vector<ProjectGroup>& old, const Item& after,
                             const std::vector<ProjectGroup>& groups);
    bool sameContent(const Item& before, const std::vector<ProjectGroup>& old, const Item& after) const;
    // `places` holds each row's place in the new list, -1 for a row that goes.
    void removeRowsNotWanted(std::vector<int>& places);
    // False when too many rows move to move them one by one.
    bool moveRowsInto(std::vector<int>& places, std::size_t wantedCount);
    void insertRowsFrom(std::vector<int>& places, const std::vector<Item>& items);
    std::vector<Item> itemsFor(const std::vector<ProjectGroup>& groups) const;
    void replaceAll(SharedProjectGroups groups, std::vector<Item> items);
    void retire(SharedProjectGroups groups);
    void rebuild();

    SessionListHost& host_;
    SharedProjectGroups groups_;
    std::vector<Item> items_;
    const ProjectGroup* group(const ProjectKey& id) const;
    IdentityHash identityHash_;
};

}  // namespace kestrow
