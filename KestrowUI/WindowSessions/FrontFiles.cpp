/*
 * Turns the front session into one call on the files panel: a folder, a sentence why there is
 * none, or neither when no session is in front. follow decides for local sessions and hands those
 * of a machine to followMachine, which sets the root at once and delivers the file system later
 * from a detached coroutine.
 */
#include "KestrowUI/WindowSessions/FrontFiles.h"

#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>
#include <string>

namespace kestrow {

namespace {

constexpr const char* frontWithoutFolder = "This session has no folder yet.";

}  // namespace

FrontFiles::FrontFiles(WorkspaceFiles& files, std::shared_ptr<FileServices> fileServices,
                       std::shared_ptr<const WindowSessions> sessions)
    : files_(files), fileServices_(std::move(fileServices)), sessions_(std::move(sessions)) {}

void FrontFiles::follow() {
    const auto& front = sessions_->openSession();
    if (!front) {
        files_.follow(std::nullopt, std::nullopt);
        return;
    }
    // Tested before the local cases, since a machine's paths name folders on that computer and not
    // on this one.
    if (const auto& machine = front->machine()) {
        followMachine(*front, *machine);
        return;
    }
    if (!front->project) {
        if (!front->workingDirectory) {
            files_.follow(std::nullopt, std::string(frontWithoutFolder));
        } else {
            files_.follow(front->workingDirectory, std::nullopt);
        }
        return;
    }
    if (front->project->isMissing) {
        files_.follow(std::nullopt, std::string(WorkspaceFiles::movedFolderSentence));
        return;
    }
    files_.follow(front->project->path, std::nullopt);
}

void FrontFiles::followMachine(const SessionSummary& front, const MachineID& machine) {
    std::optional<std::string> folder;
    // Unlike a local session, one whose project is missing here falls back to its working
    // directory, and gets the sentence only when it has neither.
    if (front.project && !front.project->isMissing) {
        folder = front.project->path.string();
    } else if (front.workingDirectory) {
        folder = front.workingDirectory->string();
    }
    if (!folder) {
        files_.follow(std::nullopt, std::string(frontWithoutFolder));
        return;
    }
    const FileLocation location{machine, *folder};
    // A false result ends here, with no file system fetched for this call.
    if (!files_.followMachineRoot(location)) return;
    auto fetching = [weak = weak_from_this(), services = fileServices_, location](std::stop_token) -> QCoro::Task<> {
        auto fileSystem = co_await services->fileSystem(location.machine);
        // The location goes along with the file system, because the front session may have changed
        // during the fetch.
        if (auto following = weak.lock()) following->files_.found(std::move(fileSystem), location);
    };
    detachUITask(UITask(std::move(fetching), "fetch a machine's files"));
}

void FrontFiles::showOpenFile() {
    window.hideSwitcher();
    files_.showFinder();
}

}  // namespace kestrow
