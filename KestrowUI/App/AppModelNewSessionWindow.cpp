/*
 * Answers the new-session model's questions from the window's selection, open session and lookups,
 * and hands its results on to the models that start or relocate sessions. Most calls are plain
 * forwards; the suggestion and the closing of the switcher hold the logic.
 */
#include "KestrowUI/App/AppModelNewSessionWindow.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::optional<SessionSummary> AppModelNewSessionWindow::newSessionSuggestedFrom() const {
    std::optional<SessionSummary> from;
    // Only a selection of exactly one session counts, since several give no single one to suggest
    // from. With one key selected that session is looked up; with none or three, from stays empty
    // here.
    if (const auto& selected = model_.windowSessions().listSelection.get(); selected.size() == 1) {
        from = model_.sessionLookup().session(*selected.begin());
    }
    // The open session also steps in when the selected key finds no session, and the result is
    // still empty if nothing is open.
    if (!from) from = model_.windowSessions().openSession();
    return from;
}

std::optional<ProjectRef> AppModelNewSessionWindow::closeSwitcher() {
    auto& switcher = model_.switcher();
    std::optional<ProjectRef> inView;
    // The folder is read before the switcher is hidden, and only if it was visible; otherwise the
    // caller gets an empty result.
    if (switcher.switcherVisible.get()) inView = switcher.switcher().folderInView();
    switcher.hideSwitcher();
    return inView;
}

std::optional<MachineBadge> AppModelNewSessionWindow::machineBadge(const std::optional<MachineID>& machine) const {
    return model_.sessionMachines().machineBadge(machine);
}

std::optional<ProjectRef> AppModelNewSessionWindow::knownProject(const std::filesystem::path& folder,
                                                                 const std::optional<MachineID>& machine) const {
    return model_.sessionLookup().knownProject(folder, machine);
}

void AppModelNewSessionWindow::startSession(std::filesystem::path folder, ProviderInstance instance,
                                            std::vector<UserProjectID> projects, std::vector<UserProjectID> keptOut,
                                            std::optional<UserProjectID> lastFolderOf) {
    model_.sessionStarts().start(std::move(folder), std::move(instance), std::move(projects), std::move(keptOut),
                                 std::move(lastFolderOf));
}

void AppModelNewSessionWindow::endLocatingFolder() { model_.sessionEdits().locatingFolder.set(std::nullopt); }

void AppModelNewSessionWindow::relocate(const SessionSummary& summary, std::optional<std::filesystem::path> folder) {
    model_.sessionEdits().relocate(summary, std::move(folder));
}

}  // namespace kestrow
