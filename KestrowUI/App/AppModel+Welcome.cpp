#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Settings/WelcomeState.h"

namespace kestrow {

AppModel::WelcomePane AppModel::welcomePane() const {
    if (welcome->hasFinished.get()) return WelcomePane::none;
    return welcome->isDecided.get() ? WelcomePane::welcome : WelcomePane::waiting;
}

QCoro::Task<> AppModel::decideWelcome() {
    if (welcome->isDecided.get()) co_return;
    WeakOwnerGuard<AppModel> guard(weak_from_this());
    const std::shared_ptr<WelcomeState> flags = welcome;
    auto asking = [store = store] { return store->hasOpenedAnySession(); };
    bool opened = false;
    try {
        opened = co_await inBackground(asking);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("asking whether this install is new failed: {}", Private{std::string(error.what())});
        // A broken database never leaves the window waiting: the welcome is skipped.
        flags->finish();
        co_return;
    }
    auto model = guard.lock();
    if (!model) co_return;
    // Sessions the runner took back from the private tmux server make an install in use.
    const bool isNewInstall = !opened && (!runner || runner->running.get().empty());
    welcome->decide(isNewInstall);
    openNewestFoldersForWelcome();
}

void AppModel::showWelcome() { welcomeSheetVisible.set(true); }

void AppModel::openNewestFoldersForWelcome() {
    if (!welcome->isDecided.get() || welcome->hasFinished.get()) return;
    std::vector<ProjectGroup> groups;
    for (const auto& tiered : listLayout().current) groups.push_back(tiered.shown);
    std::set<ProjectKey> newest = newestFolders(groups);
    if (newest != welcomeOpenedGroups.get()) welcomeOpenedGroups.set(std::move(newest));
}

std::set<ProjectKey> AppModel::newestFolders(const std::vector<ProjectGroup>& groups) {
    constexpr std::size_t mostFolders = 3;
    constexpr std::size_t mostSessions = 8;
    std::set<ProjectKey> taken;
    std::size_t sessions = 0;
    for (const auto& group : groups) {
        if (group.project && group.project->machine) continue;
        if (!taken.empty()) {
            if (taken.size() >= mostFolders) break;
            if (sessions + group.sessions.size() > mostSessions) break;
        }
        sessions += group.sessions.size();
        taken.insert(group.id);
    }
    return taken;
}

}  // namespace kestrow
