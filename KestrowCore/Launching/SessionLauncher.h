#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/TaskGroup.h"
#include "KestrowBase/Uuid.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowCore/Launching/LaunchGuard.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Launching/StatusLineChanges.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ExternalSessionSurvey.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/LiveConversation.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/RemoteControlNameStore.h"
#include "KestrowModel/SessionReport.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

// What the user's launch settings add to every new session: arguments appended to each agent's
// command line.
struct LaunchSettings {
    std::map<ProviderID, std::vector<std::string>> extraArguments{};

    bool operator==(const LaunchSettings&) const = default;
};

struct SessionLauncherOptions {
    // For the launch guard's follow-up of a hang-up.
    std::shared_ptr<const ContinuousClock> continuousClock = nullptr;
    // Where execution ids and chosen session ids come from; fresh random ones when none is given.
    std::function<Uuid()> newUUID = nullptr;
    // Where the names of Remote Control entries are recorded; the session store itself when it
    // keeps them, and nowhere when neither is given.
    std::shared_ptr<RemoteControlNameStore> names = nullptr;
    // A watcher of `launches`, the folder of the launch folders: with it the agents' status-line
    // files are read again when they change, not looked at one by one in every survey.
    std::shared_ptr<FileSystemWatching> launchesWatcher = nullptr;
    std::filesystem::path launches{};
};

// Starts and resumes agent sessions on this computer and on machines, answers whether an agent is
// usable, updates an agent's program, surveys the live conversations through the launch guard,
// reads the agents' status-line reports and answers questions about sessions and the processes
// that own them. Created once and shared; owned through a shared_ptr (see make).
//
// An actor: one mutex guards its tables and is never held across a call into another service;
// every operation blocks its calling worker thread and lets other calls run meanwhile.
class SessionLauncher : public std::enable_shared_from_this<SessionLauncher> {
    struct Key {};

public:
    struct Launch {
        Execution execution;
        // The conversation the launch belongs to, or a provisional launch key.
        SessionKey session;

        // The key names a provider's conversation.
        bool isIdentified() const { return session.namesConversation(); }
    };

    struct InstallationUpdateReport {
        // The executable's name and the arguments, joined by single blanks.
        std::string command;
        // Standard output followed directly by standard error.
        std::string output;

        bool operator==(const InstallationUpdateReport&) const = default;
    };

    struct ReportRequest {
        ExecutionID execution;
        ProviderInstance instance;
        // The conversations of the execution, in the order in which they are tried.
        std::vector<SessionKey> sessions;

        bool operator==(const ReportRequest&) const = default;
    };

    enum class RemoteControlPolicy {
        // The resumed program takes part in Remote Control where its agent supports it, and Claude
        // Code rejoins the entry named by the conversation's id.
        claim,
        // An existing copy keeps Remote Control: it stays off and nothing is rejoined.
        deferToExisting,
    };

    using Ownership = LaunchGuard::Owner;

    static constexpr int sessionIDAttempts = 4;
    static constexpr std::uint64_t statusLineReadLimit = 262'144;
    // The status-line files each reports() call looks at whatever the watch of them says.
    static constexpr std::size_t statusLineRechecks = 8;

    SessionLauncher(Key, std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<LaunchHosting> processes,
                    std::shared_ptr<Indexer> indexer, std::shared_ptr<SessionStore> store, LaunchSettings settings,
                    std::shared_ptr<const WallClock> clock, std::shared_ptr<const ProcessInspecting> inspector,
                    std::shared_ptr<CommandRunning> commandRunner, std::shared_ptr<const FileSystemReading> fileSystem,
                    SessionLauncherOptions options);
    ~SessionLauncher();
    SessionLauncher(const SessionLauncher&) = delete;
    SessionLauncher& operator=(const SessionLauncher&) = delete;

    // `indexer` may be null: launches then ask for no refresh.
    static std::shared_ptr<SessionLauncher> make(std::shared_ptr<ProviderRegistry> registry,
                                                 std::shared_ptr<LaunchHosting> processes,
                                                 std::shared_ptr<Indexer> indexer, std::shared_ptr<SessionStore> store,
                                                 LaunchSettings settings, std::shared_ptr<const WallClock> clock,
                                                 std::shared_ptr<const ProcessInspecting> inspector,
                                                 std::shared_ptr<CommandRunning> commandRunner,
                                                 std::shared_ptr<const FileSystemReading> fileSystem,
                                                 SessionLauncherOptions options = {});
    // This computer alone: a registry of the table's providers in ProviderID order, over the file
    // system, a file watcher and the inspector.
    static std::shared_ptr<SessionLauncher> makeForProviders(
        const std::map<ProviderID, std::shared_ptr<const SessionProvider>>& providers,
        std::shared_ptr<LaunchHosting> processes, std::shared_ptr<Indexer> indexer,
        std::shared_ptr<SessionStore> store, LaunchSettings settings, std::shared_ptr<const WallClock> clock,
        std::shared_ptr<const ProcessInspecting> inspector, std::shared_ptr<CommandRunning> commandRunner,
        std::shared_ptr<const FileSystemReading> fileSystem, SessionLauncherOptions options = {});

    const LaunchGuard& launchGuard() const { return guard_; }
    const std::shared_ptr<ProviderRegistry>& registry() const { return registry_; }

    // -- Settings and availability.

    // Replaces the settings when the revision is newer than the one in force.
    void update(const LaunchSettings& settings, std::int64_t revision);
    LaunchSettings settings() const;
    // The cached answer, else the provider's (cached while its registration stays current);
    // missing for an instance the registry does not know.
    ProviderAvailability availability(const ProviderInstance& instance);
    void forgetAvailability();
    void forgetAvailability(const ProviderInstance& instance);

    // Runs the update command of this computer's instance of the agent. Two updates of one agent
    // run one after the other. Throws KestrowError updateNotOffered or updateFailed.
    InstallationUpdateReport updateInstallation(ProviderID provider);

    // -- Launching. Both throw KestrowError, or the provider's and the hosts' errors unchanged.

    Launch startSession(const std::filesystem::path& folder, const ProviderInstance& instance);
    Launch resume(const SessionSummary& summary, const std::optional<std::filesystem::path>& folder,
                  RemoteControlPolicy remoteControl);

    // -- Conversations running elsewhere. None of these throws.

    ExternalSessionSurvey externalSessions(const SessionSummary& summary);
    bool stopExternal(const ProcessRef& process, Date startedAt, std::optional<std::uint64_t> startTicks);
    // Every live conversation; records the Remote Control names it carries before returning it.
    LiveSurvey survey();

    // The latest report of each requested execution on this computer, from its status line or
    // else its transcripts. Never throws.
    std::unordered_map<ExecutionID, SessionReport> reports(const std::vector<ReportRequest>& requests);
    // Whether the last reports() answer still holds for the same requests, without them: no
    // status line changed that the watch of them told of, none of the few looked at in turn (as
    // reports() does) changed either, and no transcript went into the answer. A caller whose
    // requests stayed the same keeps its last answer instead of asking again, at a cost that does
    // not grow with the sessions.
    bool reportsStillHold();

    // -- Lookups: every store failure answers none.

    std::optional<std::string> thread(const SessionKey& key) const;
    std::optional<SessionSummary> session(const SessionKey& key) const;
    std::optional<SessionSummary> newestSegment(const SessionKey& key) const;
    // Each key's session as `session` reads it, in the keys' order, read together: what a survey
    // asks of every running session costs one read, not one for each.
    std::vector<std::optional<SessionSummary>> sessions(const std::vector<SessionKey>& keys) const;
    // The store's count of changing writes (SessionStore::changeCount), none when it cannot say.
    std::optional<std::uint64_t> storeChangeCount() const;

    // Which execution of the application a process belongs to: its own process or any process
    // below it, within 64 generations, on the same computer. A snapshot of the live executions
    // now; callable from any thread.
    Ownership ownership() const;

private:
    struct ReportFile {
        // None: the file was not there.
        std::optional<FileMetadata> stamp;
        std::optional<SessionReport> report;
    };
    // The plan-evidence baseline of one execution.
    struct Watched {
        double apiDuration = 0;
        double cost = 0;
        std::optional<PlanEvidence> evidence{};
    };
    struct ReportState {
        std::unordered_map<std::string, ReportFile> files;
        std::unordered_map<SessionKey, std::filesystem::path> transcriptPaths;
        std::unordered_map<ExecutionID, Watched> watched;
        // The last call's requests and answer, and whether a transcript went into it: while the
        // same requests come, no status line changed and none was needed, the answer holds.
        std::vector<ReportRequest> requests;
        std::unordered_map<ExecutionID, SessionReport> answer;
        bool readTranscripts = true;
    };
    // What one run of reports() keeps track of.
    struct ReportPass;

    void followRegistry();
    void noteEntryNames(const LiveSurvey& survey, std::int64_t ticket);
    ProviderAvailability::Usable requireUsable(const ProviderInstance& instance);
    ProviderSessionID unusedSessionID(const ProviderInstance& instance);
    static void requireDirectory(const std::filesystem::path& folder);
    static void requireFolder(const std::filesystem::path& folder, const ProviderInstance& instance);
    LaunchOptions options(const ProviderInstance& instance, const ExecutionID& execution,
                          const ProviderCapabilities& capabilities) const;
    Launch run(const LaunchSpec& spec, const ProviderInstance& instance, const ExecutionID& execution,
               const SessionKey& session);
    void refreshAfterLaunch(const SessionKey& session);
    Uuid newUUID() const;

    // Reports.
    // The last answer when it still holds for `requests` (see ReportState), none otherwise.
    std::optional<std::unordered_map<ExecutionID, SessionReport>> unchangedReports(const ReportPass& pass,
                                                                                   const std::vector<ReportRequest>& requests);
    // Whether the remembered files named still have the stamps they had when last read.
    bool stampsHold(const std::vector<std::string>& files);
    // `recheck`: the file is looked at whatever the watch of status lines says.
    std::optional<SessionReport> statusLineReport(ReportPass& pass, const SessionProvider& provider,
                                                  const ExecutionID& execution, bool recheck);
    std::optional<SessionReport> transcriptReport(ReportPass& pass, const SessionProvider& provider,
                                                  const std::vector<SessionKey>& sessions);
    static std::optional<PlanEvidence> evidence(ReportPass& pass, const ExecutionID& execution,
                                                const SessionReport& report);

    // Installation updates: one at a time per agent.
    void beginUpdate(ProviderID provider);
    void endUpdate(ProviderID provider);

    const std::shared_ptr<ProviderRegistry> registry_;
    const std::shared_ptr<LaunchHosting> processes_;
    const std::shared_ptr<Indexer> indexer_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<RemoteControlNameStore> names_;
    const std::shared_ptr<const FileSystemReading> fileSystem_;
    const std::shared_ptr<const WallClock> clock_;
    const LaunchGuard guard_;
    const std::shared_ptr<const ProcessInspecting> inspector_;
    const std::shared_ptr<CommandRunning> commandRunner_;
    const std::function<Uuid()> newUUID_;
    const std::unique_ptr<StatusLineChanges> statusLines_;

    mutable std::mutex mutex_;
    LaunchSettings settings_;
    std::int64_t settingsRevision_;
    std::unordered_map<ProviderInstance, ProviderAvailability> availabilities_;
    bool isFollowingRegistry_ = false;
    std::unordered_set<RemoteControlEntry> seenEntries_;
    std::unordered_map<RemoteControlEntry, std::string> seenChosen_;
    std::int64_t surveysBegun_ = 0;
    std::int64_t surveyNoted_ = 0;
    ReportState reportState_;
    // Counts reports() calls: which status-line files a call looks at again whatever the watch says.
    std::size_t reportPasses_ = 0;
    std::set<ProviderID> updating_;
    std::condition_variable_any updateEnded_;
    // The launcher's own work nobody awaits (the registry watch, refreshes after a launch);
    // closed first thing in the destructor.
    std::shared_ptr<TaskGroup> tasks_ = std::make_shared<TaskGroup>();
};

}  // namespace kestrow
