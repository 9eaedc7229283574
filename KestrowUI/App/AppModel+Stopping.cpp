#include "KestrowUI/App/AppModel.h"

namespace kestrow {

namespace {

QCoro::Task<bool> noShellsEnded() { co_return true; }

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
        const auto running = model->executionMachine(summary);
        const auto machine = running ? running : summary.machine();
        if (auto badge = machine ? model->machineBadge(machine) : std::nullopt) return badge->name;
        return std::nullopt;
    };
    window.listName = [weak] {
        auto model = weak.lock();
        return std::string(model && !model->sessionList().foldsEarlier() ? "All Folders" : "Recent Folders");
    };
    window.endShells = [weak](SessionKey key) {
        auto model = weak.lock();
        return model ? model->shells_->endShells(std::move(key)) : noShellsEnded();
    };
    window.shellCount = [weak](const SessionSummary& summary) {
        auto model = weak.lock();
        return model ? model->shells_->shellCount(summary) : std::size_t{0};
    };
    window.stoppingShellPrograms = [weak] {
        auto model = weak.lock();
        return model ? model->shells_->stoppingShellPrograms.get() : std::vector<std::string>{};
    };
    window.noteStoppingShells = [weak] {
        if (auto model = weak.lock()) model->shells_->noteStoppingShells();
    };
}

}  // namespace kestrow
