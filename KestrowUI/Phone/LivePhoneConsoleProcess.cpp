/*
 * Carries the phone console's process calls into the core. A launch passes through the provider
 * registry and the launcher and comes back as an execution id, a token and sometimes a pid. The
 * calls that act on one console hand such an id to the process manager, which keeps the
 * executions; nothing about a console is remembered here.
 */
#include "KestrowUI/Phone/LivePhoneConsoleProcess.h"

#include "KestrowCore/Console/ConsoleLauncher.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Tmux/StopMode.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/SessionProvider.h"

namespace kestrow {

LivePhoneConsoleProcess::LivePhoneConsoleProcess(std::shared_ptr<const ConsoleLauncher> launcher,
                                                 std::shared_ptr<ProcessManager> processes,
                                                 std::shared_ptr<const ProviderRegistry> registry)
    : launcher_(std::move(launcher)), processes_(std::move(processes)), registry_(std::move(registry)) {}

PhoneConsoleProcess::Started LivePhoneConsoleProcess::launch(const ConsoleLaunchOptions& options) {
    // Looked up before anything starts, so that a missing provider throws with no process to clean
    // up.
    std::shared_ptr<const SessionProvider> provider = registry_->provider(ProviderInstance{std::nullopt, ProviderID::claude});
    if (!provider) {
        throw KestrowError::notInstalled(ProviderID::claude);
    }
    ConsoleLauncher::Launch launch = launcher_->launch(options, provider->availability());
    // Stays empty when the execution has no process or one that is not local: a pid from another
    // computer would name an unrelated process here.
    std::optional<std::int32_t> pane;
    if (launch.execution.process && launch.execution.process->isLocal()) {
        pane = launch.execution.process->pid();
    }
    return Started{launch.execution.id, std::move(launch.token), pane};
}

// Ending a console has two strengths through the same manager call; only the mode tells this one
// from kill.
void LivePhoneConsoleProcess::stop(const ExecutionID& execution) { processes_->stop(execution, StopMode::hangUp); }

void LivePhoneConsoleProcess::kill(const ExecutionID& execution) { processes_->stop(execution, StopMode::kill); }

void LivePhoneConsoleProcess::discard(const ExecutionID& execution) { processes_->discard(execution); }

std::optional<std::string> LivePhoneConsoleProcess::token(const ExecutionID& execution) {
    return processes_->consoleToken(execution);
}

std::optional<std::string> LivePhoneConsoleProcess::screen(const ExecutionID& execution) {
    return processes_->screen(execution);
}

bool LivePhoneConsoleProcess::press(const std::vector<TerminalKey>& keys, const ExecutionID& execution) {
    return processes_->press(keys, execution);
}

bool LivePhoneConsoleProcess::typeLiterally(const std::string& text, const ExecutionID& execution) {
    return processes_->typeLiterally(text, execution);
}

bool LivePhoneConsoleProcess::isLive(const ExecutionID& execution) {
    // An execution the manager does not know counts as not live, the same answer as for one that
    // has ended.
    const std::optional<Execution> found = processes_->execution(execution);
    return found && found->isLive();
}

std::optional<std::vector<HostedSurvey::Adoption>> LivePhoneConsoleProcess::adoptConsoles() {
    return processes_->adoptConsoles();
}

Stream<ProcessEvent> LivePhoneConsoleProcess::events() { return processes_->events(); }

}  // namespace kestrow
