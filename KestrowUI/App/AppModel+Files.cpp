/*
 * Points the workspace's files at the folder of the session in front, and moves focus to its
 * terminal or to the file finder. A local folder is followed directly, while a folder on another
 * machine needs its file system fetched in a task first. With no folder to follow, the workspace
 * gets a sentence saying why.
 */
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Editor/KeyboardWatch.h"

namespace kestrow {

void AppModel::watchKeyboard(QWidget* window) { files.keyboard().watch(window); }

void AppModel::followFiles() {
    const auto& front = openSession();
    if (!front) {
        files.follow(std::nullopt, std::nullopt);
        return;
    }
    // Settled before the local cases, since this session's paths belong to the other machine.
    if (const auto& machine = front->machine()) {
        followMachineFiles(*front, *machine);
        return;
    }
    if (!front->project) {
        if (!front->workingDirectory) {
            files.follow(std::nullopt, std::string("This session has no folder yet."));
        } else {
            files.follow(front->workingDirectory, std::nullopt);
        }
        return;
    }
    // A missing local project is reported even if the session has a working directory; on another
    // machine the working directory is used instead.
    if (front->project->isMissing) {
        files.follow(std::nullopt, std::string("The project folder has moved."));
        return;
    }
    files.follow(front->project->path, std::nullopt);
}

void AppModel::followMachineFiles(const SessionSummary& front, const MachineID& machine) {
    std::optional<std::string> folder;
    if (front.project && !front.project->isMissing) {
        folder = front.project->path.string();
    } else if (front.workingDirectory) {
        folder = front.workingDirectory->string();
    }
    if (!folder) {
        files.follow(std::nullopt, std::string("This session has no folder yet."));
        return;
    }
    const FileLocation location{machine, *folder};
    // A false answer means there is nothing to fetch for this location.
    if (!files.followMachineRoot(location)) return;
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto fetching = [weak, services = fileServices, location](std::stop_token) -> QCoro::Task<> {
        auto fileSystem = co_await services->fileSystem(location.machine);
        // The location goes along with the file system, so the workspace can tell which request it
        // answers.
        if (auto model = weak.lock()) model->files.found(std::move(fileSystem), location);
    };
    detachUITask(UITask(std::move(fetching), "fetch a machine's files"));
}

void AppModel::focusTerminal() {
    const auto& front = openSession();
    if (!front) return;
    // The terminal may be held under another key than the summary's, so the runner is asked first
    // and the summary's key is the fallback.
    sessions_->askForTerminal(runner ? runner->heldKey(*front).value_or(front->key) : front->key);
}

void AppModel::showOpenFile() {
    if (switcher_->switcherVisible.get()) switcher_->hideSwitcher();
    files.showFinder();
}

}  // namespace kestrow
