#include "KestrowUI/Sessions/SessionListModel.h"

#include "KestrowUI/Sessions/EarlierRow.h"

namespace kestrow {

SessionListModel::SessionListModel(SessionListHost& host, QObject* parent) : QAbstractListModel(parent), host_(host) {}

std::vector<SessionListModel::Item> SessionListModel::itemsFor(const std::vector<ProjectGroup>& groups) const {
    std::vector<Item> items;
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
        items.push_back({Kind::header, g, 0});
        if (collapsed_.contains(groups[g].id)) continue;
        const auto& sessions = groups[g].sessions;
        std::vector<int> earlier;
        for (int s = 0; s < static_cast<int>(sessions.size()); ++s) {
            if (host_.isEarlier(sessions[static_cast<std::size_t>(s)])) {
                earlier.push_back(s);
            } else {
                items.push_back({Kind::session, g, s});
            }
        }
        if (earlier.empty()) continue;
        items.push_back({Kind::earlier, g, static_cast<int>(earlier.size())});
        if (!host_.isEarlierOpen(groups[g].id)) continue;
        for (int s : earlier) items.push_back({Kind::session, g, s});
    }
    return items;
}

void SessionListModel::setGroups(std::vector<ProjectGroup> groups) {
    auto items = itemsFor(groups);
    bool sameShape = items == items_ && groups.size() == groups_.size();
    for (std::size_t g = 0; sameShape && g < groups.size(); ++g) {
        sameShape = groups[g].id == groups_[g].id;
        for (std::size_t s = 0; sameShape && s < groups[g].sessions.size(); ++s) {
            sameShape = groups[g].sessions[s].key == groups_[g].sessions[s].key;
        }
    }
    if (!sameShape) {
        beginResetModel();
        groups_ = std::move(groups);
        items_ = std::move(items);
        endResetModel();
        return;
    }
    auto old = std::move(groups_);
    groups_ = std::move(groups);
    for (int row = 0; row < static_cast<int>(items_.size()); ++row) {
        const auto& it = items_[static_cast<std::size_t>(row)];
        const auto& before = old[static_cast<std::size_t>(it.group)];
        const auto& after = groups_[static_cast<std::size_t>(it.group)];
        const bool changed = it.kind == Kind::header    ? before.project != after.project || before.worktreeOf != after.worktreeOf
                             : it.kind == Kind::earlier ? before.sessions != after.sessions
                                                        : before.sessions[static_cast<std::size_t>(it.index)] !=
                                                              after.sessions[static_cast<std::size_t>(it.index)];
        if (changed) emit dataChanged(index(row), index(row));
    }
}

void SessionListModel::setExpanded(const ProjectKey& group, bool expanded) {
    if (expanded == !collapsed_.contains(group)) return;
    if (expanded) {
        collapsed_.erase(group);
    } else {
        collapsed_.insert(group);
    }
    rebuild();
}

void SessionListModel::rebuild() {
    beginResetModel();
    items_ = itemsFor(groups_);
    endResetModel();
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
    return it ? &groups_[static_cast<std::size_t>(it->group)] : nullptr;
}

const SessionSummary* SessionListModel::sessionAt(int row) const {
    const auto* it = item(row);
    if (!it || it->kind != Kind::session) return nullptr;
    return &groups_[static_cast<std::size_t>(it->group)].sessions[static_cast<std::size_t>(it->index)];
}

std::optional<int> SessionListModel::rowOf(const SessionKey& key) const {
    for (int row = 0; row < static_cast<int>(items_.size()); ++row) {
        if (const auto* session = sessionAt(row); session && session->key == key) return row;
    }
    return std::nullopt;
}

SessionRow SessionListModel::sessionRow(int row) const {
    const auto& session = *sessionAt(row);
    SessionRow::Inputs in{session};
    const bool hasRunner = host_.hasRunner();
    in.isRunning = hasRunner && host_.isRunning(session);
    if (in.isRunning) {
        in.activity = host_.activity(session);
        in.hasUnreadTurn = host_.hasUnreadTurn(session);
    }
    in.isRunningElsewhere = hasRunner && !in.isRunning && host_.isRunningElsewhere(session);
    in.isRunningStateUnknown = hasRunner && host_.isRunningStateUnknown(session);
    in.machine = host_.machineBadge(session.machine());
    in.help = host_.rowHelp(session);
    in.projectNames = host_.projectNames(session);
    return SessionRow::make(in, now());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    const auto* it = item(index.row());
    if (!it) return {};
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
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(group->displayName());
        if (role == Qt::ToolTipRole) {
            if (!group->project) return QStringLiteral("Sessions whose folder could not be resolved");
            auto path = group->project->path.string();
            while (path.size() > 1 && path.back() == '/') path.pop_back();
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
    default: return {};
    }
}

Qt::ItemFlags SessionListModel::flags(const QModelIndex& index) const {
    const auto* it = item(index.row());
    if (!it) return Qt::NoItemFlags;
    return it->kind == Kind::session ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

bool SessionListModel::isEarlierOpen(int row) const {
    const auto* it = item(row);
    return it && it->kind == Kind::earlier && host_.isEarlierOpen(groups_[static_cast<std::size_t>(it->group)].id);
}

void SessionListModel::toggleEarlier(int row, bool every) {
    const auto* it = item(row);
    if (!it || it->kind != Kind::earlier) return;
    const bool open = isEarlierOpen(row);
    if (every) {
        host_.setEveryEarlierOpen(!open);
    } else {
        host_.setEarlierOpen(!open, groups_[static_cast<std::size_t>(it->group)].id);
    }
    rebuild();
}

std::optional<ShownState> SessionListModel::earlierMark(int row) const {
    const auto* it = item(row);
    if (!it || it->kind != Kind::earlier || isEarlierOpen(row) || !host_.hasRunner()) return std::nullopt;
    std::vector<std::optional<ActivityReport>> live;
    for (const auto& session : groups_[static_cast<std::size_t>(it->group)].sessions) {
        if (host_.isEarlier(session) && host_.isRunning(session)) live.push_back(host_.activity(session));
    }
    return EarlierRow::liveMark(live);
}

std::optional<int> SessionListModel::stepAcrossGroups(int row, int step) {
    const auto* it = item(row);
    if (!it || it->kind != Kind::session || (step != 1 && step != -1)) return std::nullopt;
    const auto& group = groups_[static_cast<std::size_t>(it->group)];
    const bool atEdge = step > 0 ? it->index == static_cast<int>(group.sessions.size()) - 1 : it->index == 0;
    if (!atEdge) return std::nullopt;
    for (int g = it->group + step; g >= 0 && g < static_cast<int>(groups_.size()); g += step) {
        const auto& next = groups_[static_cast<std::size_t>(g)];
        if (next.sessions.empty()) continue;
        const auto key = step > 0 ? next.sessions.front().key : next.sessions.back().key;
        setExpanded(next.id, true);
        return rowOf(key);
    }
    return std::nullopt;
}

}  // namespace kestrow
