#include "KestrowUI/Sessions/OpenSessions.h"

#include <algorithm>

namespace kestrow {

namespace {

void settleOrder(std::vector<SessionSummary>& list) {
    std::stable_partition(list.begin(), list.end(), OpenSessions::isPinnedInList);
}

auto withKey(const SessionKey& key) {
    return [&key](const SessionSummary& summary) { return summary.key == key; };
}

}  // namespace

void OpenSessions::publish(std::vector<SessionSummary> list) {
    settleOrder(list);
    if (list == sessions.get()) {
        return;
    }
    sessions.set(std::move(list));
    if (onChange) {
        auto hook = onChange;
        hook();
    }
}

bool OpenSessions::contains(const SessionKey& key) const {
    const auto& list = sessions.get();
    return std::any_of(list.begin(), list.end(), withKey(key));
}

void OpenSessions::add(const SessionSummary& summary) {
    auto list = sessions.get();
    auto found = std::find_if(list.begin(), list.end(), withKey(summary.key));
    if (found != list.end()) {
        *found = summary;
    } else {
        list.push_back(summary);
    }
    publish(std::move(list));
}

void OpenSessions::append(const std::vector<SessionSummary>& summaries) {
    auto list = sessions.get();
    for (const auto& summary : summaries) {
        if (std::none_of(list.begin(), list.end(), withKey(summary.key))) {
            list.push_back(summary);
        }
    }
    publish(std::move(list));
}

void OpenSessions::remove(const std::set<SessionKey>& keys) {
    auto list = sessions.get();
    std::erase_if(list, [&](const SessionSummary& summary) { return keys.contains(summary.key); });
    clearProcessLost(keys);
    publish(std::move(list));
}

void OpenSessions::replace(const SessionKey& old, const SessionSummary& summary) {
    auto list = sessions.get();
    auto oldTab = std::find_if(list.begin(), list.end(), withKey(old));
    if (oldTab == list.end()) {
        return;
    }
    if (old != summary.key) {
        auto newTab = std::find_if(list.begin(), list.end(), withKey(summary.key));
        if (newTab != list.end() && newTab < oldTab) {
            *newTab = summary;
            list.erase(oldTab);
        } else {
            const auto at = static_cast<std::size_t>(oldTab - list.begin());
            std::vector<SessionSummary> kept;
            for (std::size_t index = 0; index < list.size(); ++index) {
                if (index == at) {
                    kept.push_back(summary);
                } else if (list[index].key != summary.key) {
                    kept.push_back(std::move(list[index]));
                }
            }
            list = std::move(kept);
        }
        if (awaitingServer.get().contains(old)) {
            awaitingServer.modify([&](auto& keys) {
                keys.erase(old);
                keys.insert(summary.key);
            });
        }
        if (auto mark = lostMark(old)) {
            lostProcess.modify([&](auto& marks) {
                marks.erase(old);
                marks[summary.key] = *mark;
            });
        }
    } else {
        *oldTab = summary;
    }
    publish(std::move(list));
    if (old != summary.key && onReplace) {
        auto hook = onReplace;
        hook(old, summary.key);
    }
}

void OpenSessions::refresh(const SessionSummary& summary) {
    auto list = sessions.get();
    auto found = std::find_if(list.begin(), list.end(), withKey(summary.key));
    if (found == list.end() || *found == summary) {
        return;
    }
    *found = summary;
    publish(std::move(list));
}

bool OpenSessions::Hold::operator<(const Hold& other) const {
    if (reason.index() != other.reason.index()) return reason.index() < other.reason.index();
    if (const auto* window = std::get_if<WindowID>(&reason)) {
        const auto& theirs = std::get<WindowID>(other.reason);
        if (window->id.text() != theirs.id.text()) return window->id.text() < theirs.id.text();
        return window->opening < theirs.opening;
    }
    return false;
}

void OpenSessions::moveToTop(const SessionKey& key) {
    if (!holds.get().empty()) {
        std::erase(waitingMoves_, key);
        waitingMoves_.push_back(key);
        return;
    }
    auto list = sessions.get();
    auto found = std::find_if(list.begin(), list.end(), withKey(key));
    if (found == list.end()) {
        return;
    }
    std::rotate(list.begin(), found, found + 1);
    publish(std::move(list));
    moves.set(moves.get() + 1);
}

void OpenSessions::hold(const Hold& hold, bool on) {
    if (on) {
        holds.modify([&](auto& current) { current.insert(hold); });
        return;
    }
    if (!holds.get().contains(hold)) {
        return;
    }
    holds.modify([&](auto& current) { current.erase(hold); });
    if (holds.get().empty()) {
        applyWaitingMoves();
    }
}

void OpenSessions::releasePointers() {
    const auto current = holds.get();
    for (const auto& held : current) {
        if (!held.isMenu()) {
            hold(held, false);
        }
    }
}

void OpenSessions::applyWaitingMoves() {
    if (waitingMoves_.empty()) {
        return;
    }
    auto waiting = std::move(waitingMoves_);
    waitingMoves_.clear();
    auto list = sessions.get();
    // The latest arrival ends on top: rotate each to the front in arrival order.
    bool moved = false;
    for (const auto& key : waiting) {
        auto found = std::find_if(list.begin(), list.end(), withKey(key));
        if (found == list.end()) continue;
        std::rotate(list.begin(), found, found + 1);
        moved = true;
    }
    if (!moved) return;
    publish(std::move(list));
    moves.set(moves.get() + 1);
}

int OpenSessions::pinnedCount() const {
    int count = 0;
    for (const auto& session : sessions.get()) {
        if (!isPinnedInList(session)) break;
        ++count;
    }
    return count;
}

bool OpenSessions::acceptsDrop(const SessionSummary& target) const {
    return !ordersByActivity.get() || isPinnedInList(target);
}

void OpenSessions::move(const SessionKey& key, const SessionKey& target) {
    if (key == target) return;
    auto list = sessions.get();
    auto from = std::find_if(list.begin(), list.end(), withKey(key));
    auto to = std::find_if(list.begin(), list.end(), withKey(target));
    if (from == list.end() || to == list.end()) return;
    if (isPinnedInList(*from) != isPinnedInList(*to)) return;
    if (ordersByActivity.get() && !isPinnedInList(*to)) return;
    const auto toIndex = to - list.begin();
    auto moving = std::move(*from);
    list.erase(from);
    list.insert(list.begin() + toIndex, std::move(moving));
    sessions.set(std::move(list));
    if (onChange) {
        auto hook = onChange;
        hook();
    }
}

namespace {

std::string rootText(const ProjectRef& project) {
    const auto folder = project.worktreeParent().value_or(project.path);
    if (project.machine) return ProjectKey::canonicalOnAnotherMachine(folder.string());
    return ProjectKey::canonical(folder);
}

}  // namespace

bool OpenSessions::sameProject(const std::optional<ProjectRef>& a, const std::optional<ProjectRef>& b) {
    if (!a || !b) return false;
    if (a->machine != b->machine) return false;
    const auto rootA = rootText(*a);
    auto rootB = rootText(*b);
    if (rootA == rootB) return true;
    if (a->repositoryRoot || !b->repositoryRoot) return false;
    if (!rootB.ends_with('/')) rootB += '/';
    return rootA.starts_with(rootB);
}

void OpenSessions::show(const std::optional<SessionKey>& key, const std::optional<SessionKey>& old,
                        const WindowID& window) {
    shownIn.modify([&](auto& shown) {
        if (old) {
            auto found = shown.find(*old);
            if (found != shown.end() && found->second == window) {
                shown.erase(found);
            }
        }
        if (key) {
            shown.insert_or_assign(*key, window);
        }
    });
}

std::optional<WindowID> OpenSessions::window(const SessionKey& showing) const {
    const auto& shown = shownIn.get();
    auto found = shown.find(showing);
    if (found == shown.end()) {
        return std::nullopt;
    }
    return found->second;
}

void OpenSessions::windowClosed(const WindowID& window) {
    shownIn.modify([&](auto& shown) { std::erase_if(shown, [&](const auto& entry) { return entry.second == window; }); });
}

void OpenSessions::markProcessLost(const std::map<SessionKey, LostProcess>& marks) {
    if (marks.empty()) {
        return;
    }
    lostProcess.modify([&](auto& stored) {
        for (const auto& [key, mark] : marks) {
            stored.insert_or_assign(key, mark);
        }
    });
}

void OpenSessions::clearProcessLost(const std::set<SessionKey>& keys) {
    lostProcess.modify([&](auto& stored) {
        for (const auto& key : keys) {
            stored.erase(key);
        }
    });
}

std::optional<OpenSessions::LostProcess> OpenSessions::lostMark(const SessionKey& key) const {
    const auto& marks = lostProcess.get();
    auto found = marks.find(key);
    if (found == marks.end()) {
        return std::nullopt;
    }
    return found->second;
}

void OpenSessions::markAwaiting(const std::set<SessionKey>& keys) {
    awaitingServer.modify([&](auto& stored) { stored.insert(keys.begin(), keys.end()); });
}

std::set<SessionKey> OpenSessions::stopAwaiting(const std::function<bool(const SessionKey&)>& matches) {
    std::set<SessionKey> removed;
    for (const auto& key : awaitingServer.get()) {
        if (matches(key)) {
            removed.insert(key);
        }
    }
    if (!removed.empty()) {
        awaitingServer.modify([&](auto& stored) {
            for (const auto& key : removed) {
                stored.erase(key);
            }
        });
    }
    return removed;
}

}  // namespace kestrow
