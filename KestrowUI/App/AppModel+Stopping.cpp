#include "KestrowUI/App/AppModel.h"

namespace kestrow {

namespace {

// A coroutine of its own, so that what it uses lives in its frame rather than in the hook's closure.
QCoro::Task<std::optional<std::vector<std::string>>> busyWhileWindowLives(std::weak_ptr<AppModel> weak, SessionSummary summary) {
    auto model = weak.lock();
    if (!model) co_return std::nullopt;
    auto asking = model->shells().busyShellProgramsAsking(std::move(summary));
    model.reset();
    auto busy = co_await std::move(asking);
    if (weak.expired()) co_return std::nullopt;
    co_return busy;
}

}  // namespace

void AppModel::wireStops() {
    // A stop holds the stops until it ends: it reaches the window only while the window lives.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto& window = stops_->window;
    window.closeTab = [weak](const SessionSummary& tab) {
        if (auto model = weak.lock()) model->sessions_->close(tab);
    };
    window.beep = [weak] {
        if (auto model = weak.lock()) model->files.beep();
    };
    window.machineName = [weak](const SessionSummary& summary) -> std::optional<std::string> {
        auto model = weak.lock();
        if (!model) return std::nullopt;
        const auto running = model->sessionMachines_->executionMachine(summary);
        return model->sessionMachines_->machineName(running ? running : summary.machine());
    };
    window.listName = [weak] {
        auto model = weak.lock();
        return std::string(model && !model->sessionList().foldsEarlier() ? "All Folders" : "Recent Folders");
    };
    window.folderName = [weak](const ProjectRef& project) {
        auto model = weak.lock();
        return model ? model->browser.folderName(project) : project.displayName();
    };
    // The shells beside a stopped session end with it, even when its window closes meanwhile.
    const std::shared_ptr<ShellsModel> shells = shells_;
    window.endShells = [shells](SessionKey key) { return shells->endShells(std::move(key)); };
    window.shellCount = [shells](const SessionSummary& summary) { return shells->shellCount(summary); };
    window.stoppingShellPrograms = [shells] { return shells->stoppingShellPrograms.get(); };
    window.noteStoppingShells = [shells] { shells->noteStoppingShells(); };
    // The decision before a stop asks only while the window lives.
    window.busyShellPrograms = [weak](SessionSummary summary) { return busyWhileWindowLives(weak, std::move(summary)); };
    window.askWithShells = [weak](const SessionSummary& summary, std::vector<std::string> busyShells) {
        if (auto model = weak.lock()) model->shells().askToStop(summary, std::move(busyShells));
    };
}

}  // namespace kestrow
