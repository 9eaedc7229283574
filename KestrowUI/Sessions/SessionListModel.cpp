#include "KestrowUI/Sessions/SessionListModel.h"

#include "KestrowUI/Common/DraggedTab.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/DistinguishedNames.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Sessions/EarlierRow.h"

#include <algorithm>
#include <utility>
#include <unordered_set>

namespace kestrow {

namespace {

std::size_t standardHash(std::string_view text) { return std::hash<std::string_view>()(text); }

const SharedProjectGroups& noGroups() {
    static const SharedProjectGroups none = std::make_shared<const std::vector<ProjectGroup>>();
    return none;
}

}  // namespace

SessionListModel::SessionListModel(SessionListHost& host, QObject* parent)
    : QAbstractListModel(parent), host_(host), groups_(noGroups()), identityHash_(standardHash) {}

std::vector<SessionListModel::Item> SessionListModel::itemsFor(const std::vector<ProjectGroup>& groups) const {
    std::vector<Item> items;
    items.reserve(groups.size() * 2);
    std::vector<int> dormant;
    std::vector<char> isDormant(groups.size(), 0);
    // Each session's tier is asked once: the host looks it up for every row on every render.
    std::vector<std::vector<int>> earlierOf(groups.size());
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
        const auto& sessions = groups[static_cast<std::size_t>(g)].sessions;
        auto& earlier = earlierOf[static_cast<std::size_t>(g)];
        for (int s = 0; s < static_cast<int>(sessions.size()); ++s) {
            if (host_.isEarlier(sessions[static_cast<std::size_t>(s)])) earlier.push_back(s);
        }
        if (!sessions.empty() && earlier.size() == sessions.size()) {
            isDormant[static_cast<std::size_t>(g)] = 1;
            dormant.push_back(g);
        }
    }
    // A worktree stands under its repository's group only when both are drawn in the same part
    // of the list; the grouping puts a repository before its worktrees.
    const auto underParent = [&](int g) {
        const auto& parent = groups[static_cast<std::size_t>(g)].worktreeOf;
        if (!parent) return false;
        for (int p = g - 1; p >= 0; --p) {
            if (groups[static_cast<std::size_t>(p)].id == *parent) {
                return isDormant[static_cast<std::size_t>(p)] == isDormant[static_cast<std::size_t>(g)];
            }
        }
        return false;
    };
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
        if (isDormant[static_cast<std::size_t>(g)]) continue;
        const bool nested = underParent(g);
        items.push_back({Kind::header, g, 0, nested});
        if (host_.isCollapsed(groups[static_cast<std::size_t>(g)])) continue;
        const auto& sessions = groups[static_cast<std::size_t>(g)].sessions;
        const auto& earlier = earlierOf[static_cast<std::size_t>(g)];
        auto nextEarlier = earlier.begin();
        for (int s = 0; s < static_cast<int>(sessions.size()); ++s) {
            if (nextEarlier != earlier.end() && *nextEarlier == s) {
                ++nextEarlier;
            } else {
                items.push_back({Kind::session, g, s, nested});
            }
        }
        if (earlier.empty()) continue;
        items.push_back({Kind::earlier, g, static_cast<int>(earlier.size()), nested});
        if (!host_.isEarlierOpen(groups[g].id)) continue;
        for (int s : earlier) items.push_back({Kind::session, g, s, nested});
    }
    if (dormant.empty()) return items;
    items.push_back({Kind::earlierFolders, dormant.front(), static_cast<int>(dormant.size())});
    if (!host_.isEarlierFoldersOpen()) return items;
    // Each folder under Earlier Folders lists all its sessions: it has no Earlier fold of its own.
    for (int g : dormant) {
        const bool nested = underParent(g);
        items.push_back({Kind::header, g, 0, nested});
        if (host_.isCollapsed(groups[static_cast<std::size_t>(g)])) continue;
        const int count = static_cast<int>(groups[static_cast<std::size_t>(g)].sessions.size());
        for (int s = 0; s < count; ++s) items.push_back({Kind::session, g, s, nested});
    }
    return items;
}

std::string_view SessionListModel::identityText(const Item& item, const std::vector<ProjectGroup>& groups) {
    const auto& group = groups[static_cast<std::size_t>(item.group)];
    // The Earlier Folders row is one row whichever folders it folds.
    static constexpr std::string_view earlierFoldersText = "Earlier Folders";
    return item.kind == Kind::session ? std::string_view(group.sessions[static_cast<std::size_t>(item.index)].key.rawValue())
           : item.kind == Kind::earlierFolders ? earlierFoldersText
                                               : std::string_view(group.id.rawValue());
}

SessionListModel::Identity SessionListModel::identity(const Item& item, const std::vector<ProjectGroup>& groups) const {
    const std::string_view text = identityText(item, groups);
    return {identityHash_(text) ^ static_cast<std::size_t>(item.kind), item.kind, text};
}

bool SessionListModel::sameIdentity(const Item& before, const std::vector<ProjectGroup>& old, const Item& after,
                                    const std::vector<ProjectGroup>& groups) {
    return before.kind == after.kind && identityText(before, old) == identityText(after, groups);
}

bool SessionListModel::sameContent(const Item& before, const std::vector<ProjectGroup>& old, const Item& after) const {
    const auto& was = old[static_cast<std::size_t>(before.group)];
    const auto& is = (*groups_)[static_cast<std::size_t>(after.group)];
    // The same group of the same shared list is the same content.
    const bool same = &was == &is;
    // A worktree's rows move in or out under their repository when it changes part of the list.
    if (before.underParent != after.underParent) return false;
    switch (after.kind) {
    case Kind::header: return same || (was.project == is.project && was.worktreeOf == is.worktreeOf);
    case Kind::earlier: return before.index == after.index && (same || was.sessions == is.sessions);
    // Its live mark reads the folded groups: the same list is the same content.
    case Kind::earlierFolders: return before.index == after.index && &old == groups_.get();
    case Kind::session: {
        const auto& a = was.sessions[static_cast<std::size_t>(before.index)];
        const auto& b = is.sessions[static_cast<std::size_t>(after.index)];
        return &a == &b || a == b;
    }
    }
    return false;
}

void SessionListModel::setGroups(std::vector<ProjectGroup> groups) {
    setGroups(std::make_shared<const std::vector<ProjectGroup>>(std::move(groups)));
}

void SessionListModel::replaceAll(SharedProjectGroups groups, std::vector<Item> items) {
    beginResetModel();
    auto old = std::exchange(groups_, std::move(groups));
    items_ = std::move(items);
    endResetModel();
    retire(std::move(old));
}

void SessionListModel::setGroups(SharedProjectGroups groups) {
    if (!groups) groups = noGroups();
    auto items = itemsFor(*groups);
    // The same list again (every render hands the browser's groups over): nothing moved, and
    // nothing in it changed.
    if (groups == groups_ && items == items_) return;
    if (items_.empty() || items.empty()) {
        replaceAll(std::move(groups), std::move(items));
        return;
    }
    // Rows keep their identity (a group's header, a session, an Earlier row) across lists: rows
    // that went are removed, rows that moved are moved, new rows inserted and changed rows
    // redrawn, so a reorder never resets the list (its layout, selection and scroll stay).
    // A commit mostly changes a few rows in one stretch of the list: the rows before and after it
    // that stand for the same things in the same places are matched in place, and only the rows
    // between are matched by their identities.
    const std::size_t common = std::min(items_.size(), items.size());
    std::size_t head = 0;
    while (head < common && sameIdentity(items_[head], *groups_, items[head], *groups)) ++head;
    std::size_t tail = 0;
    while (tail < common - head && sameIdentity(items_[items_.size() - 1 - tail], *groups_,
                                                 items[items.size() - 1 - tail], *groups)) {
        ++tail;
    }
    Places wantedAt;
    wantedAt.reserve(items.size() - head - tail);
    for (std::size_t i = head; i < items.size() - tail; ++i) wantedAt.emplace(identity(items[i], *groups), static_cast<int>(i));
    std::vector<int> places;
    places.reserve(items_.size());
    for (std::size_t i = 0; i < head; ++i) places.push_back(static_cast<int>(i));
    for (std::size_t i = head; i < items_.size() - tail; ++i) {
        const auto found = wantedAt.find(identity(items_[i], *groups_));
        places.push_back(found == wantedAt.end() ? -1 : found->second);
    }
    for (std::size_t i = 0; i < tail; ++i) places.push_back(static_cast<int>(items.size() - tail + i));

    removeRowsNotWanted(places);
    if (!moveRowsInto(places, items.size())) {
        // Most rows moved (a new sort): one reset is cheaper than a move for each.
        replaceAll(std::move(groups), std::move(items));
        return;
    }

    // The rows left stand in the new order: they take the new groups, and the changed ones say so.
    auto old = std::move(groups_);
    const auto before = std::move(items_);
    groups_ = std::move(groups);
    items_.clear();
    items_.reserve(items.size());
    std::vector<int> changed;
    for (std::size_t row = 0; row < places.size(); ++row) {
        const int at = places[row];
        items_.push_back(items[static_cast<std::size_t>(at)]);
        if (!sameContent(before[row], *old, items_.back())) changed.push_back(at);
    }
    insertRowsFrom(places, items);
    // Every row now stands where the new order puts it.
    for (int row : changed) emit dataChanged(index(row), index(row));
    retire(std::move(old));
}

void SessionListModel::retire(SharedProjectGroups groups) {
    // When this held the last reference to superseded groups, they are freed on a worker
    // rather than on the window's thread.
    if (groups && groups.use_count() == 1 && !groups->empty()) background::startOnPool([groups = std::move(groups)] {});
}

void SessionListModel::removeRowsNotWanted(std::vector<int>& places) {
    for (int row = static_cast<int>(places.size()) - 1; row >= 0; --row) {
        if (places[static_cast<std::size_t>(row)] >= 0) continue;
        int first = row;
        while (first > 0 && places[static_cast<std::size_t>(first - 1)] < 0) --first;
        beginRemoveRows({}, first, row);
        places.erase(places.begin() + first, places.begin() + row + 1);
        items_.erase(items_.begin() + first, items_.begin() + row + 1);
        endRemoveRows();
        row = first;
    }
}

bool SessionListModel::moveRowsInto(std::vector<int>& places, std::size_t wantedCount) {
    // The rows that keep their relative order: the longest run of rising places in the new order.
    const std::size_t n = places.size();
    std::vector<int> tails, tailAt, previous(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        auto slot = std::lower_bound(tails.begin(), tails.end(), places[i]) - tails.begin();
        if (slot > 0) previous[i] = tailAt[static_cast<std::size_t>(slot - 1)];
        if (slot == static_cast<long>(tails.size())) {
            tails.push_back(places[i]);
            tailAt.push_back(static_cast<int>(i));
        } else {
            tails[static_cast<std::size_t>(slot)] = places[i];
            tailAt[static_cast<std::size_t>(slot)] = static_cast<int>(i);
        }
    }
    // Both indexed by the place in the new list.
    std::vector<char> staying(wantedCount, 0), present(wantedCount, 0);
    std::size_t stayingCount = 0;
    for (int i = tailAt.empty() ? -1 : tailAt.back(); i >= 0; i = previous[static_cast<std::size_t>(i)]) {
        staying[static_cast<std::size_t>(places[static_cast<std::size_t>(i)])] = 1;
        ++stayingCount;
    }
    if (stayingCount == n) return true;
    if (n - stayingCount > maximumMoves) return false;

    for (int place : places) present[static_cast<std::size_t>(place)] = 1;
    int placedBefore = -1;
    for (int wanted = 0; wanted < static_cast<int>(wantedCount); ++wanted) {
        if (!present[static_cast<std::size_t>(wanted)]) continue;  // inserted later
        if (!staying[static_cast<std::size_t>(wanted)]) {
            const auto rowOfPlace = [&](int place) {
                return static_cast<int>(std::find(places.begin(), places.end(), place) - places.begin());
            };
            const int from = rowOfPlace(wanted);
            const int to = placedBefore >= 0 ? rowOfPlace(placedBefore) + 1 : 0;
            if (to != from && to != from + 1) {
                beginMoveRows({}, from, from, {}, to);
                const int landing = to > from ? to - 1 : to;
                const auto movedItem = items_[static_cast<std::size_t>(from)];
                places.erase(places.begin() + from);
                items_.erase(items_.begin() + from);
                places.insert(places.begin() + landing, wanted);
                items_.insert(items_.begin() + landing, movedItem);
                endMoveRows();
            }
        }
        placedBefore = wanted;
    }
    return true;
}

void SessionListModel::insertRowsFrom(std::vector<int>& places, const std::vector<Item>& items) {
    // Everything kept already stands in the new order, so each run of new rows goes right where
    // the first kept row after it is not yet.
    std::vector<char> kept(items.size(), 0);
    for (int place : places) kept[static_cast<std::size_t>(place)] = 1;
    for (std::size_t row = 0; row < items.size();) {
        if (row < places.size() && places[row] == static_cast<int>(row)) {
            ++row;
            continue;
        }
        std::size_t end = row;
        while (end < items.size() && !kept[end]) ++end;
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(end) - 1);
        for (std::size_t at = row; at < end; ++at) places.insert(places.begin() + static_cast<long>(at), static_cast<int>(at));
        items_.insert(items_.begin() + static_cast<long>(row), items.begin() + static_cast<long>(row),
                      items.begin() + static_cast<long>(end));
        endInsertRows();
        row = end;
    }
}

const ProjectGroup* SessionListModel::group(const ProjectKey& id) const {
    for (const auto& each : *groups_) {
        if (each.id == id) return &each;
    }
    return nullptr;
}

bool SessionListModel::isCollapsed(const ProjectKey& id) const {
    const ProjectGroup* found = group(id);
    return found && host_.isCollapsed(*found);
}

void SessionListModel::setExpanded(const ProjectKey& id, bool expanded) {
    const ProjectGroup* found = group(id);
    if (!found || expanded == !host_.isCollapsed(*found)) return;
    host_.setExpanded(expanded, *found);
    rebuild();
}

void SessionListModel::rebuild() {
    setGroups(groups_);
    // A fold's state is read live, not kept in the groups, so the rows that draw it (headers and
    // Earlier rows) are redrawn here; the rows themselves only came or went.
    for (int row = 0; row < static_cast<int>(items_.size()); ++row) {
        if (items_[static_cast<std::size_t>(row)].kind != Kind::session) emit dataChanged(index(row), index(row));
    }
}

int SessionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

const SessionListModel::Item* SessionListModel::item(int row) const {
    if (row < 0 || row >= static_cast<int>(items_.size())) return nullptr;
    return &items_[static_cast<std::size_t>(row)];
}

const ProjectGroup* SessionListModel::groupAt(int row) const {
    const auto* it = item(row);
    return it ? &(*groups_)[static_cast<std::size_t>(it->group)] : nullptr;
}

const SessionSummary* SessionListModel::sessionAt(int row) const {
    const auto* it = item(row);
    if (!it || it->kind != Kind::session) return nullptr;
    return &(*groups_)[static_cast<std::size_t>(it->group)].sessions[static_cast<std::size_t>(it->index)];
}

std::optional<int> SessionListModel::rowOf(const SessionKey& key) const {
    for (int row = 0; row < static_cast<int>(items_.size()); ++row) {
        if (const auto* session = sessionAt(row); session && session->key == key) return row;
    }
    return std::nullopt;
}

std::string SessionListModel::headerTitle(int row) const {
    const auto* it = item(row);
    const auto* group = groupAt(row);
    if (!group) return {};
    if (it->underParent || !group->project) return group->displayName();
    // Headers of the same name in the list each add the part of their parent path that tells
    // them apart.
    const std::string name = group->project->displayName();
    if (group->isLinkedWorktree()) return name;  // a worktree's header already names its own folder
    std::vector<NamedFolder> named;
    std::size_t own = 0;
    for (std::size_t at = 0; at < items_.size(); ++at) {
        const Item& other = items_[at];
        if (other.kind != Kind::header || other.underParent) continue;
        const ProjectGroup& shown = (*groups_)[static_cast<std::size_t>(other.group)];
        const auto& project = shown.project;
        if (!project || shown.isLinkedWorktree() || project->displayName() != name) continue;
        if (static_cast<int>(at) == row) own = named.size();
        named.push_back({name, project->path.string()});
    }
    return named.size() < 2 ? name : distinguishedNames(named)[own];
}

std::optional<MachineBadge> SessionListModel::headerMachine(int row) const {
    const auto* group = groupAt(row);
    if (!group || !group->project || !group->project->machine) return std::nullopt;
    return host_.machineBadge(group->project->machine);
}

SessionRow SessionListModel::sessionRow(int row) const {
    SessionRow::Inputs in = SessionRow::inputs(host_, *sessionAt(row));
    in.isListRow = true;
    return SessionRow::make(in, now());
}

void SessionListModel::readDrawnFacts(int first, int last) const {
    for (int row = std::max(first, 0); row <= std::min(last, rowCount() - 1); ++row) {
        const Item& it = items_[static_cast<std::size_t>(row)];
        switch (it.kind) {
        case Kind::session:
            (void)SessionRow::inputs(host_, *sessionAt(row));
            break;
        case Kind::earlier:
        case Kind::earlierFolders:
            (void)earlierMark(row);
            break;
        case Kind::header:
            if (const auto* group = groupAt(row); group && group->project) (void)host_.machineBadge(group->project->machine);
            break;
        }
    }
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    const auto* it = item(index.row());
    if (!it) return {};
    if (it->kind == Kind::earlierFolders) {
        const auto help = EarlierRow::projectsHelp(it->index);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return QStringLiteral("Earlier Folders");
        case Qt::ToolTipRole: return QString::fromStdString(help);
        case Qt::AccessibleDescriptionRole:
            return QString::fromStdString(EarlierRow::accessibilityValue(help, isEarlierOpen(index.row())));
        default: return {};
        }
    }
    if (it->kind == Kind::earlier) {
        const auto help = EarlierRow::help(it->index);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return QStringLiteral("Earlier");
        case Qt::ToolTipRole: return QString::fromStdString(help);
        case Qt::AccessibleDescriptionRole:
            return QString::fromStdString(EarlierRow::accessibilityValue(help, isEarlierOpen(index.row())));
        default: return {};
        }
    }
    if (it->kind == Kind::header) {
        const auto* group = groupAt(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(headerTitle(index.row()));
        if (role == Qt::ToolTipRole) {
            if (!group->project) return QStringLiteral("Sessions whose folder could not be resolved");
            auto path = FilePathText::trimmed(group->project->path.native());
            if (auto badge = host_.machineBadge(group->project->machine)) path = badge->name + ": " + path;
            return QString::fromStdString(path);
        }
        return {};
    }
    const auto* session = sessionAt(index.row());
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(session->displayName);
    case Qt::ToolTipRole: return QString::fromStdString(host_.rowHelp(*session));
    case Qt::AccessibleTextRole: return QString::fromStdString(sessionRow(index.row()).accessibilityLabel);
    case Qt::AccessibleDescriptionRole: return QString::fromStdString(sessionRow(index.row()).accessibilityValue);
    default: return {};
    }
}

Qt::ItemFlags SessionListModel::flags(const QModelIndex& index) const {
    const auto* it = item(index.row());
    if (!it) return Qt::NoItemFlags;
    return it->kind == Kind::session ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::ItemIsEnabled;
}

QStringList SessionListModel::mimeTypes() const { return {DraggedTab::mimeType}; }

QMimeData* SessionListModel::mimeData(const QModelIndexList& indexes) const {
    for (const auto& index : indexes) {
        if (const auto* session = sessionAt(index.row())) return DraggedTab{session->key.rawValue()}.mimeData();
    }
    return nullptr;
}

bool SessionListModel::isEarlierOpen(int row) const {
    const auto* it = item(row);
    if (it && it->kind == Kind::earlierFolders) return host_.isEarlierFoldersOpen();
    return it && it->kind == Kind::earlier && host_.isEarlierOpen((*groups_)[static_cast<std::size_t>(it->group)].id);
}

void SessionListModel::toggleEarlier(int row, bool every) {
    const auto* it = item(row);
    if (it && it->kind == Kind::earlierFolders) {
        host_.setEarlierFoldersOpen(!host_.isEarlierFoldersOpen());
        rebuild();
        return;
    }
    if (!it || it->kind != Kind::earlier) return;
    const bool open = isEarlierOpen(row);
    if (every) {
        host_.setEveryEarlierOpen(!open);
    } else {
        host_.setEarlierOpen(!open, (*groups_)[static_cast<std::size_t>(it->group)].id);
    }
    rebuild();
}

std::optional<ShownState> SessionListModel::earlierMark(int row) const {
    const auto* it = item(row);
    if (!it || (it->kind != Kind::earlier && it->kind != Kind::earlierFolders) || isEarlierOpen(row) || !host_.hasRunner()) {
        return std::nullopt;
    }
    std::vector<std::optional<ActivityReport>> live;
    const auto noteLive = [&](const ProjectGroup& group) {
        for (const auto& session : group.sessions) {
            if (host_.isEarlier(session) && host_.isRunning(session)) live.push_back(host_.activity(session));
        }
    };
    if (it->kind == Kind::earlier) {
        noteLive((*groups_)[static_cast<std::size_t>(it->group)]);
    } else {
        // Every folded folder, in the list's order.
        for (const auto& group : *groups_) {
            const bool folded = !group.sessions.empty() &&
                                std::all_of(group.sessions.begin(), group.sessions.end(),
                                            [&](const SessionSummary& s) { return host_.isEarlier(s); });
            if (folded) noteLive(group);
        }
    }
    return EarlierRow::liveMark(live);
}

std::optional<int> SessionListModel::stepAcrossGroups(int row, int step) {
    const auto* it = item(row);
    if (!it || it->kind != Kind::session || (step != 1 && step != -1)) return std::nullopt;
    const auto kindAt = [&](int r) { return items_[static_cast<std::size_t>(r)].kind; };
    const int count = static_cast<int>(items_.size());
    // The drawn rows of a group run from its header to the next header or the Earlier Folders
    // row; only its first or last drawn session steps out of it.
    int r = row + step;
    for (; r >= 0 && r < count && kindAt(r) != Kind::header && kindAt(r) != Kind::earlierFolders; r += step) {
        if (kindAt(r) == Kind::session) return std::nullopt;
    }
    // The header of the group drawn next to it, past the Earlier Folders row when it is open.
    if (step < 0) --r;  // from the group's own header
    while (r >= 0 && r < count && kindAt(r) != Kind::header) r += step;
    if (r < 0 || r >= count) return std::nullopt;
    const int neighbour = items_[static_cast<std::size_t>(r)].group;
    const auto id = (*groups_)[static_cast<std::size_t>(neighbour)].id;
    if (!isCollapsed(id)) return std::nullopt;
    setExpanded(id, true);
    std::optional<int> landing;
    for (int at = 0; at < static_cast<int>(items_.size()); ++at) {
        const auto& each = items_[static_cast<std::size_t>(at)];
        if (each.kind != Kind::session || each.group != neighbour) continue;
        landing = at;
        if (step > 0) break;
    }
    return landing;
}

}  // namespace kestrow
