#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::followFiles() {
    const auto& front = openSession();
    if (!front || front->machine()) {
        // A machine's folders are shown through the machine's own file system, which this
        // window does not have yet: the panel shows nothing rather than a folder of this computer.
        files.follow(std::nullopt, std::nullopt);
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
    if (front->project->isMissing) {
        files.follow(std::nullopt, std::string("The project folder has moved."));
        return;
    }
    files.follow(front->project->path, std::nullopt);
}

void AppModel::focusTerminal() {
    const auto& front = openSession();
    if (!front) return;
    terminalToFocus.set(runner ? runner->heldKey(*front).value_or(front->key) : front->key);
}

void AppModel::showOpenFile() {
    if (switcherVisible.get()) hideSwitcher();
    if (files.showFinder) files.showFinder("", std::nullopt);
}

}  // namespace kestrow
