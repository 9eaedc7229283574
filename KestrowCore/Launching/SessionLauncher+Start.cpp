/*
 * Starts new agent sessions and resumes recorded ones, on this computer or on a machine. Both
 * paths check the connection, the provider, its availability and the folder, then create an
 * execution id, build the options and let the provider turn them into a launch spec. They meet in
 * run, which picks the host, launches and asks for an index refresh. The checks throw before
 * anything is launched, and their order decides which error the user sees when several apply.
 */
#include "KestrowCore/Launching/SessionLauncher.h"

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <system_error>

namespace kestrow {

namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The folder a resume runs in: the caller's; on a machine the working directory as it stands;
// on this computer the working directory while it exists, else an existing project directory,
// else the working directory anyway (and the check after this names it).
std::optional<std::filesystem::path> resumeFolder(const SessionSummary& summary,
                                                  const std::optional<std::filesystem::path>& given) {
    if (given) return given;
    // The path belongs to another computer, so testing it on this disk would say nothing.
    if (summary.machine()) return summary.workingDirectory;
    if (!summary.workingDirectory) return summary.projectDirectory;
    if (isDirectory(*summary.workingDirectory)) return summary.workingDirectory;
    if (summary.projectDirectory && isDirectory(*summary.projectDirectory)) return summary.projectDirectory;
    // Example: with /w gone and /p present the resume runs in /p; with both gone /w is returned,
    // and requireDirectory then throws naming /w.
    return summary.workingDirectory;
}

}  // namespace

void SessionLauncher::requireDirectory(const std::filesystem::path& folder) {
    if (!isDirectory(folder)) throw KestrowError::missingFolder(folder);
}

// A folder on a machine is looked at there, by the launch itself; an empty or relative one names
// no folder and never reaches it.
void SessionLauncher::requireFolder(const std::filesystem::path& folder, const ProviderInstance& instance) {
    if (!instance.machine) return requireDirectory(folder);
    // An empty path is not absolute, so this one test covers both cases.
    if (!folder.is_absolute()) throw KestrowError::launchFailed(instance.provider, "no folder on its computer was given");
}

ProviderAvailability::Usable SessionLauncher::requireUsable(const ProviderInstance& instance) {
    const ProviderAvailability answer = availability(instance);
    // Unusable is tested first because it carries a reason; an answer that is neither unusable nor
    // usable is reported as not installed.
    if (const auto* unusable = answer.unusableCase()) throw KestrowError::unavailable(instance.provider, unusable->reason);
    const auto* usable = answer.usableCase();
    if (!usable) throw KestrowError::notInstalled(instance.provider);
    return *usable;
}

LaunchOptions SessionLauncher::options(const ProviderInstance& instance, const ExecutionID& execution,
                                       const ProviderCapabilities& capabilities) const {
    LaunchOptions options{execution};
    // Hooks and the status line are set up for launches on this computer; for a machine both
    // fields keep their defaults.
    if (!instance.machine && capabilities.contains(ProviderCapabilities::perLaunchHooks)) {
        options.hookDelivery = processes_->hookDelivery();
        options.statusLineRelay = processes_->statusLineRelay(execution);
    }
    options.remoteControl = capabilities.contains(ProviderCapabilities::remoteControl);
    // One local copy, so that find and end refer to the same map.
    const LaunchSettings current = settings();
    if (auto extra = current.extraArguments.find(instance.provider); extra != current.extraArguments.end()) {
        options.extraArguments = extra->second;
    }
    options.embeddedSession = capabilities.contains(ProviderCapabilities::embeddedSession);
    return options;
}

ProviderSessionID SessionLauncher::unusedSessionID(const ProviderInstance& instance) {
    for (int attempt = 0; attempt < sessionIDAttempts; ++attempt) {
        ProviderSessionID candidate = newUUID().lowercaseText();
        // Qualified by machine, so an id taken on another computer does not count as in use here.
        const SessionKey key = SessionKey::session(instance.provider, candidate).qualified(instance.machine);
        if (!store_->session(key)) return candidate;
        Log::process.notice("the generated session id was already in use; choosing another");
    }
    // Reached after sessionIDAttempts candidates were all taken; the bound keeps a store that
    // finds every key from looping forever.
    throw KestrowError::launchFailed(instance.provider, "could not find an unused session id");
}

SessionLauncher::Launch SessionLauncher::startSession(const std::filesystem::path& folder,
                                                      const ProviderInstance& instance) {
    // Tests whether there is an answer, not what it is: a machine that answers false passes. It
    // comes first so that a machine without a link is reported as not connected rather than as
    // lacking the provider.
    if (instance.machine && !processes_->holdsSessionsInTmux(*instance.machine)) {
        throw KestrowError::launchFailed(instance.provider, "its computer is not connected");
    }
    const auto provider = registry_->provider(instance);
    if (!provider) throw KestrowError::notInstalled(instance.provider);
    const auto usable = requireUsable(instance);
    requireFolder(folder, instance);

    // Created before the options and the key, since the status-line relay and a launch key are
    // both built from it.
    const ExecutionID execution(newUUID());
    std::optional<ProviderSessionID> sessionID;
    // Without this capability the id stays empty, and the session is filed under its execution id
    // instead.
    if (usable.capabilities.contains(ProviderCapabilities::presetSessionID)) sessionID = unusedSessionID(instance);

    LaunchOptions launchOptions = options(instance, execution, usable.capabilities);
    launchOptions.sessionID = sessionID;
    const LaunchSpec spec = provider->launchSpecNewSessionIn(folder, launchOptions);
    const SessionKey key = sessionID ? SessionKey::session(instance.provider, *sessionID).qualified(instance.machine)
                                     : SessionKey::launch(execution, instance.machine);
    return run(spec, instance, execution, key);
}

SessionLauncher::Launch SessionLauncher::resume(const SessionSummary& summary,
                                                const std::optional<std::filesystem::path>& folder,
                                                RemoteControlPolicy remoteControl) {
    const ProviderInstance instance = instanceOf(summary);
    if (instance.machine && !processes_->holdsSessionsInTmux(*instance.machine)) {
        throw KestrowError::launchFailed(instance.provider, "its computer is not connected");
    }
    const auto provider = registry_->provider(instance);
    if (!provider) throw KestrowError::notInstalled(instance.provider);
    const auto usable = requireUsable(instance);
    // Checked after requireUsable, so a missing provider is reported ahead of a deleted
    // transcript.
    if (summary.availability == SessionAvailability::transcriptDeleted) {
        throw KestrowError::transcriptDeleted(summary.key);
    }
    if (summary.availability == SessionAvailability::nothingSaved) {
        throw KestrowError::nothingSaved(summary.key);
    }
    const auto& capabilities = usable.capabilities;
    // Both are needed: the capability, and a key that names a conversation, because its identifier
    // is handed to the provider as the session to resume.
    if (!capabilities.contains(ProviderCapabilities::resume) || !summary.key.namesConversation()) {
        throw KestrowError::cannotResume(instance.provider, usable.version);
    }
    const ProviderSessionID sessionID = summary.key.identifier();

    const auto chosen = resumeFolder(summary, folder);
    if (!chosen) {
        // The path here serves the error message alone; nothing is launched in "/".
        throw KestrowError::missingFolder(summary.project ? summary.project->path : std::filesystem::path("/"));
    }
    requireFolder(*chosen, instance);

    const ExecutionID execution(newUUID());
    LaunchOptions launchOptions = options(instance, execution, capabilities);
    std::optional<std::string> rejoined;
    if (remoteControl == RemoteControlPolicy::deferToExisting) {
        // Overrides what options() took from the capabilities, and leaves rejoined empty.
        launchOptions.remoteControl = false;
    } else if (capabilities.contains(ProviderCapabilities::remoteControl) && summary.provider == ProviderID::claude) {
        rejoined = summary.conversationID;
    }

    auto spec = provider->launchSpecResuming(sessionID, *chosen, launchOptions);
    // A provider may still decline by returning no spec, even with the resume capability; the
    // caller sees the same error as without it.
    if (!spec) throw KestrowError::cannotResume(instance.provider, usable.version);
    // Assigned in all cases, so an empty value also clears a conversation id the provider may have
    // put in the spec.
    spec->conversationID = rejoined;
    return run(*spec, instance, execution, summary.key);
}

SessionLauncher::Launch SessionLauncher::run(const LaunchSpec& spec, const ProviderInstance& instance,
                                             const ExecutionID& execution, const SessionKey& session) {
    // The key's machine picks the host, while the instance supplies just the provider; a caller
    // must therefore pass a key qualified with the instance's machine.
    const auto machine = session.machine();
    Execution started = machine ? processes_->launchRemote(spec, instance.provider, execution, session, *machine,
                                                           ExecutionRole::agent)
                                : processes_->launch(spec, instance.provider, execution, session);
    // Runs once the host has returned an execution; a launch that throws asks for no refresh.
    refreshAfterLaunch(session);
    return Launch{std::move(started), session};
}

void SessionLauncher::refreshAfterLaunch(const SessionKey& session) {
    if (!indexer_) return;
    // The task captures its own copies of the indexer and the key, so it does not depend on the
    // launcher or on the caller's reference while it runs.
    tasks_->start("launch refresh",
                  [indexer = indexer_, session] { indexer->refresh(Indexer::RefreshReason::sessionLaunched(session)); });
}

}  // namespace kestrow
