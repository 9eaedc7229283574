/*
 * Builds the window's shells model and connects it to the rest of the window through hooks. The
 * shells model asks for sessions, machines, links and stops by calling a hook, which locks the
 * model and passes the call to the part that answers. The hooks hold the model weakly because it
 * owns the shells model that stores them; a strong hold would be a cycle that keeps both alive.
 * Once the model is gone, a hook does nothing or gives an empty or false answer.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

// Needs a model already owned by a shared_ptr: called from the constructor, weak_from_this would
// be empty and the hooks would never reach the window.
void AppModel::wireShells() {
    // The runner's shells live as long as the runner; the model holds them through it.
    std::shared_ptr<SessionShells> held = runner ? std::shared_ptr<SessionShells>(runner, &runner->shells) : nullptr;
    // Without a runner, held is null and the shells model is still made, so the hooks below always
    // have a place to go.
    shells_ = std::make_shared<ShellsModel>(std::move(held), timers);
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto& window = shells_->window;
    window.frontSession = [weak]() -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->windowSessions().openSession() : std::nullopt;
    };
    window.listedEntry = [weak](const SessionSummary& summary) -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->windowSessions().listedEntry(summary) : std::nullopt;
    };
    window.openBeside = [weak](const SessionSummary& summary, KeyboardOwner::Act act) {
        auto model = weak.lock();
        if (!model) return;
        model->sessions_->open(summary, true, act);
        // Cleared after the open, so that a terminal focus request standing by then is dropped.
        model->windowSessions().terminalToFocus.set(std::nullopt);
    };
    window.listForShell = [weak](const SessionSummary& summary) {
        if (auto model = weak.lock()) model->windowSessions().listForShell(summary);
    };
    window.askForTerminal = [weak](const SessionKey& key) {
        if (auto model = weak.lock()) model->windowSessions().askForTerminal(key);
    };
    window.close = [weak](const SessionSummary& summary) {
        if (auto model = weak.lock()) model->windowSessions().close(summary);
    };
    window.saveWindowState = [weak] {
        if (auto model = weak.lock()) model->recordSaving().save();
    };
    window.isConnected = [weak](const MachineID& machine) {
        auto model = weak.lock();
        // A window lacking either machines or a runner reports each machine as not connected.
        return model && model->machines && model->runner && model->runner->isConnected(machine);
    };
    window.runningFolder = [weak](const SessionSummary& summary) -> std::optional<std::filesystem::path> {
        auto model = weak.lock();
        if (!model || !model->runner) return std::nullopt;
        // Looks the session up by its held key, while isRunning below uses the running key. The
        // folder comes from the record's execution, and a missing key or record gives nullopt.
        auto held = model->runner->heldKey(summary);
        if (!held) return std::nullopt;
        auto record = model->runner->runningRecord(*held);
        if (!record) return std::nullopt;
        return record->execution.workingDirectory;
    };
    window.isRunning = [weak](const SessionSummary& summary) {
        auto model = weak.lock();
        return model && model->runner && model->runner->runningKey(summary).has_value();
    };
    window.linkOpener = [weak](const ExecutionID& shell) -> std::function<bool(const std::string&)> {
        auto model = weak.lock();
        // The result is an empty function once the model is gone, so it has to be tested before it
        // is called.
        return model ? model->terminalLinks_->linkOpenerForShell(shell) : nullptr;
    };
    window.dropRefusal = [weak](const ExecutionID& shell) -> std::function<void()> {
        auto model = weak.lock();
        return model ? model->terminalLinks_->dropRefusalForShell(shell) : nullptr;
    };
    window.shellOverlay = [weak](const Execution& shell) -> std::optional<RemoteSessionWording::Overlay> {
        auto model = weak.lock();
        return model ? model->sessionMachines().shellOverlay(shell) : std::nullopt;
    };
    window.machineBadge = [weak](const MachineID& machine) -> std::optional<MachineBadge> {
        auto model = weak.lock();
        return model ? model->sessionMachines().machineBadge(machine) : std::nullopt;
    };
    window.connectMachine = [weak](const MachineID& machine) {
        if (auto model = weak.lock()) model->sessionMachines().connectMachine(machine);
    };
    window.acknowledgeInput = [weak](const ExecutionID& shell) {
        if (auto model = weak.lock()) model->sessionMachines().acknowledgeInput(shell);
    };
    window.stoppingSession = [weak]() -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->stops_->stoppingSession() : std::nullopt;
    };
    // Passing nullopt clears the stopping session; it is kept in stops_, where the getter above
    // reads it.
    window.setStoppingSession = [weak](std::optional<SessionSummary> session) {
        if (auto model = weak.lock()) model->stops_->setStoppingSession(std::move(session));
    };
}

}  // namespace kestrow
