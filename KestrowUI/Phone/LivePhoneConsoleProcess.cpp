#include "KestrowUI/Phone/LivePhoneConsoleProcess.h"

#include "KestrowCore/Console/ConsoleLauncher.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Hosting/StopMode.h"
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
    std::shared_ptr<const SessionProvider> provider = registry_->provider(ProviderInstance{std::nullopt, ProviderID::claude});
    if (!provider) {
        throw KestrowError::notInstalled(ProviderID::claude);
    }
    ConsoleLauncher::Launch launch = launcher_->launch(options, provider->availability());
    std::optional<std::int32_t> pane;
    if (launch.execution.process && launch.execution.process->isLocal()) {
        pane = launch.execution.process->pid();
    }
    return Started{launch.execution.id, std::move(launch.token), pane};
}

void LivePhoneConsoleProcess::stop(const ExecutionID& execution) { processes_->stop(execution, StopMode::hangUp); }

}  // namespace kestrow
