/*
 * Starts the console process in steps that each throw KestrowError on failure.
 * ConsoleLauncher::launch first settles whether Claude Code can be used and what to run, then
 * makes the folder, and last hands a new token and execution to the process manager. A launch
 * refused in the first steps therefore leaves the file system as it was.
 */
#include "KestrowCore/Console/ConsoleLauncher.h"

#include "KestrowCore/Console/ConsoleToken.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ProviderInstance.h"

#include <sys/stat.h>

#include <system_error>

namespace kestrow {

namespace {

constexpr const char* needsRemoteControl = "Needs Claude Code with Remote Control";

// Returns capabilities just for a usable installation that has Remote Control. An unusable one
// passes its own reason on; when neither case holds, the program counts as not installed.
ProviderCapabilities usableCapabilities(const ProviderAvailability& availability) {
    if (const auto* usable = availability.usableCase()) {
        if (!usable->capabilities.contains(ProviderCapabilities::remoteControl)) {
            throw KestrowError::unavailable(ProviderID::claude, needsRemoteControl);
        }
        return usable->capabilities;
    }
    if (const auto* unusable = availability.unusableCase()) {
        throw KestrowError::unavailable(ProviderID::claude, unusable->reason);
    }
    throw KestrowError::notInstalled(ProviderID::claude);
}

}  // namespace

ConsoleLauncher::ConsoleLauncher(std::shared_ptr<const ProviderRegistry> registry,
                                 std::shared_ptr<ProcessManager> processes, const CoreConfiguration& configuration)
    : registry_(std::move(registry)),
      processes_(std::move(processes)),
      folder_(asFolderPath(configuration.supportDirectory() / "console")) {}

ConsoleLauncher::Launch ConsoleLauncher::launch(const ConsoleLaunchOptions& options,
                                                const ProviderAvailability& availability) const {
    ConsoleLaunchOptions passed = options;
    // The capabilities come from the availability just checked and replace whatever the caller put
    // in the options.
    passed.capabilities = usableCapabilities(availability);
    std::shared_ptr<const SessionProvider> provider = registry_->provider(ProviderInstance{std::nullopt, ProviderID::claude});
    if (!provider) {
        throw KestrowError::unavailable(ProviderID::claude, needsRemoteControl);
    }
    std::optional<LaunchSpec> spec = provider->consoleLaunchSpec(folder_, passed);
    if (!spec) {
        throw KestrowError::unavailable(ProviderID::claude, needsRemoteControl);
    }
    makeFolder(folder_, ProviderID::claude);
    std::string token = ConsoleToken::make();
    ExecutionID execution = ExecutionID::random();
    // The same token goes to the process and back to the caller; ConsoleListener compares requests
    // with the token it was authorized with.
    return Launch{processes_->launchConsole(*spec, ProviderID::claude, execution, token), token};
}

// An existing folder is no error for create_directories, and its mode is set again on each call.
// chmod is used because the mode at creation depends on the umask.
void ConsoleLauncher::makeFolder(const std::filesystem::path& folder, ProviderID provider) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && ::chmod(folder.c_str(), 0700) != 0) {
        // errno is read right after the failed chmod, before another call can change it.
        error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        throw KestrowError::launchFailed(provider, "the console's folder: " + error.message());
    }
}

}  // namespace kestrow
