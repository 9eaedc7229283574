#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/TaskGroup.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Git/GitCommands.h"
#include "KestrowCore/Git/GitMachineWatching.h"
#include "KestrowCore/Git/GitObserving.h"
#include "KestrowCore/Git/GitWorktreeLocation.h"
#include "KestrowCore/Tunables/GitServicePulse.h"
#include "KestrowCore/Tunables/GitServiceTiming.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/GitObservation.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrow {

// The file watcher of a machine's git service: it watches nothing on this computer, so every
// stream it gives has already ended.
class NoLocalWatch final : public FileSystemWatching {
public:
    Stream<FileChange> changes(const std::vector<std::filesystem::path>&) override { return Stream<FileChange>(); }
    Stream<FileWatchEvent> events(const std::vector<std::filesystem::path>&,
                                  const std::vector<std::filesystem::path>&) override {
        return Stream<FileWatchEvent>();
    }
};

// Tells observers the git state of folders, on this computer or on one machine. Each observer
// gets a stream of GitObservation values; observers of folders in one worktree share one record
// of that worktree, which is watched, has its HEAD read and its status counted at a pace that
// follows git's own cost, and publishes a new observation whenever what they would see changes.
//
// An actor: one mutex guards the subscriber and worktree tables and every worktree record. It is
// never held across a git run, a sleep or a stream read: an operation that waits drops it, and
// looks its record up again (by key and id) when it takes it back. Timers are tasks of the
// service's task group that sleep on the injected continuous clock and re-enter with the
// worktree's key and id; a timer whose record was removed or replaced does nothing, and one that
// was re-armed (cancelled under the lock) does nothing even when it had already woken. Destroying
// it closes the group: it cancels its tasks and waits for those running before anything they
// reach goes; the observers' streams then end.
class GitService final : public GitObserving, public std::enable_shared_from_this<GitService> {
public:
    using Timing = GitServiceTiming;
    using Pulse = GitServicePulse;
    using Instant = ContinuousClock::Instant;
    using TopLevelFolders = std::function<std::vector<std::string>(const std::filesystem::path&)>;
    using IsLocalVolume = std::function<bool(const std::filesystem::path&)>;

    // The hooks of a machine's service. Every function may be called from any thread.
    struct Machine {
        // The machine's display name, for messages.
        std::function<std::string()> name = [] { return std::string("the computer"); };
        // The machine's watch of git files; none without a watch channel.
        std::shared_ptr<GitMachineWatching> watcher{};
        // The paths the application writes on the machine; none when it cannot tell.
        std::function<std::optional<Stream<std::string>>()> writes = [] { return std::optional<Stream<std::string>>(); };
        // Whether the machine is known to be unreachable right now.
        std::function<bool()> isUnreachable = [] { return false; };
        Pulse pulse{};
    };

    // The service of this computer.
    GitService(std::shared_ptr<CommandRunning> runner, std::shared_ptr<FileSystemWatching> watcher, GitCommands commands,
               Timing timing, std::filesystem::path homeDirectory, std::shared_ptr<const ContinuousClock> clock,
               TopLevelFolders topLevelFolders = &GitService::topLevelFolders,
               IsLocalVolume isLocalVolume = &GitService::isLocalVolume);
    // The service of one machine: git runs through the machine's runner; no local watch, "/" as
    // the home folder, no top-level folders, no local volume.
    GitService(Machine machine, std::shared_ptr<CommandRunning> runner, GitCommands commands, Timing timing,
               std::shared_ptr<const ContinuousClock> clock);
    ~GitService() override;
    GitService(const GitService&) = delete;
    GitService& operator=(const GitService&) = delete;

    Stream<GitObservation> observe(const std::filesystem::path& folder) override;
    void nudge(const std::filesystem::path& folder) override;

    // The machine's connection is back: subscribers waiting for a reconnect connect now, and
    // worktrees whose head reading failed (other than for a missing repository) read it again.
    // Does nothing in the service of this computer.
    void machineConnected();

    const Timing& timing() const { return timing_; }

    // The names of the immediate subfolders of a root, hidden ones included, symbolic links
    // left out; empty when the root cannot be listed.
    static std::vector<std::string> topLevelFolders(const std::filesystem::path& root);
    // Whether the path lies on a local (not a network) file system; true when that cannot be told.
    static bool isLocalVolume(const std::filesystem::path& path);
    // Whether the folder is the home folder (links in it resolved), "/" or a folder above it.
    static bool isHomeOrAbove(const std::filesystem::path& folder, const std::filesystem::path& home);
    // The folders without those inside another listed one, and without repeats, in order.
    static std::vector<std::filesystem::path> outermost(const std::vector<std::filesystem::path>& folders);
    // The first component of a path below a root (both path keys), unless it is ".git".
    static std::optional<std::string> topLevelName(const std::string& path, const std::string& root);

private:
    using TaskHandle = std::shared_ptr<Task>;
    using Lock = std::unique_lock<std::mutex>;

    enum class ResolutionKind { worktree, observation };
    struct Resolution {
        ResolutionKind kind = ResolutionKind::observation;
        GitWorktreeLocation location{};
        GitRefFormat format = GitRefFormat::files;
        GitObservation observation{};
    };

    struct Subscriber {
        std::filesystem::path directory;
        Stream<GitObservation>::Continuation continuation;
        std::optional<std::string> worktree{};
        bool isConnecting = false;
        std::optional<GitObservation> last{};
        int failedResolves = 0;
    };

    // One followed worktree; the fields are the service's, guarded by its mutex.
    struct Worktree {
        Worktree(std::uint64_t id, GitWorktreeLocation location);
        void cancelEverything();

        const std::uint64_t id;
        const GitWorktreeLocation location;
        std::set<std::uint64_t> subscribers{};
        bool watchesWorkingTree = true;
        // What attach decided, to come back to once a failed watch works again.
        bool watchable = true;
        std::optional<std::uint64_t> watchToken{};
        TaskHandle watchTask{};
        TaskHandle stopTask{};
        std::optional<GitHeadAnswer> headAnswer{};
        std::optional<GitObservation> headFailure{};
        std::int64_t generation = 0;
        bool headRunning = false;
        std::optional<Instant> headFirstPending{};
        std::optional<Instant> headLastPending{};
        TaskHandle headTimer{};
        int headRetries = 0;
        TaskHandle headRetryTimer{};
        std::optional<Instant> lastHeadStarted{};
        std::optional<Instant> headRetryDue{};
        std::set<std::string> foldersAtStart{};
        std::set<std::string> topLevelSeen{};
        ChangeState changes = ChangeState::checking();
        std::optional<GitUpstream> upstream{};
        bool changesRunning = false;
        std::optional<Instant> changesPendingSince{};
        std::optional<Instant> awaitingSince{};
        bool nudgePending = false;
        bool headMoved = false;
        std::optional<Instant> lastRunEnded{};
        std::optional<Duration> estimate{};
        int consecutiveTimeouts = 0;
        bool givenUp = false;
        TaskHandle changesTimer{};
        TaskHandle checkingTimer{};
        GitRefFormat refFormat = GitRefFormat::files;
        bool pulsePending = false;
        int machineFailures = 0;
        TaskHandle pulseTask{};
        TaskHandle writesTask{};
        std::optional<GitObservation> published{};
        bool holdingFirstAnswer = true;
        TaskHandle holdTask{};
        // Status answers in a row that disagreed with this same head answer.
        int disagreements = 0;
        std::optional<GitHeadAnswer> disagreedHead{};
        // Local watches in a row that ended; drives the back-off of the watch's restart.
        int watchFailures = 0;
        TaskHandle watchRetryTimer{};
    };
    using WorktreeRef = std::shared_ptr<Worktree>;

    // -- Tasks and records (GitService.cpp).
    TaskHandle spawn(std::string name, std::function<void(GitService&)> body);
    // Sleeps until `due` (at once when past), then runs `body` unless cancelled.
    TaskHandle timer(std::string name, Instant due, std::function<void(GitService&)> body);
    // The record under the key when it is still the one with this id.
    WorktreeRef lookUp(const std::string& key, std::uint64_t id) const;
    Instant now() const { return clock_->now(); }
    bool isMachine() const { return machine_.has_value(); }
    void scheduleStop(Worktree& worktree);
    void stopIfUnused(const std::string& key, std::uint64_t id);
    void stop(const WorktreeRef& worktree);
    std::optional<Command> gitCommand(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                                      Duration timeout, std::int64_t outputLimit = gitOutputLimit) const;
    // Runs git (on a machine on a task of its own, which a cancelled caller does not stop).
    CommandResult call(const Command& command);
    // The observation saying the machine is away, when the error says so; none on this computer.
    std::optional<GitObservation> machineAway(const std::exception_ptr& error);

    // -- Observing, resolving and attaching (GitService+Observing.cpp).
    void unsubscribe(std::uint64_t id);
    void connect(std::uint64_t id);
    void startConnect(std::uint64_t id);
    void scheduleReconnect(std::uint64_t id, const GitObservation& observation);
    void reconnect(std::uint64_t id);
    Resolution resolve(const std::filesystem::path& folder);
    // `watchable`: whether the working tree itself can be watched (asked before taking the lock).
    void attach(std::uint64_t id, const GitWorktreeLocation& location, GitRefFormat format, bool watchable);
    void send(const GitObservation& observation, std::uint64_t id);

    // -- Watching (GitService+Watching.cpp).
    void startWatching(Worktree& worktree);
    void watch(const std::string& key, std::uint64_t token, const GitWorktreeLocation& location, GitRefFormat format);
    std::pair<Stream<FileWatchEvent>, std::set<std::string>> events(const GitWorktreeLocation& location,
                                                                    GitRefFormat format);
    void streamStarted(const std::string& key, std::uint64_t token, const std::set<std::string>& topLevel);
    void receive(const FileWatchEvent& event, const std::string& key, std::uint64_t token);
    void watchEnded(const std::string& key, std::uint64_t token);
    void scheduleWatchRetry(Worktree& worktree);
    std::vector<std::filesystem::path> ignoredFolders(const std::vector<std::string>& names,
                                                      const std::filesystem::path& root);
    void reresolve(const WorktreeRef& worktree);
    WorktreeRef watchedRecord(const std::string& key, std::uint64_t token) const;

    // -- Reading the head (GitService+Head.cpp).
    struct HeadOutcome {
        std::optional<GitHeadAnswer> answer{};
        GitObservation failure{};
    };
    void wake(Worktree& worktree, bool nudged);
    void runHeadSoon(Worktree& worktree, bool immediately);
    void makeHeadDueNow(Worktree& worktree);
    void scheduleHead(Worktree& worktree);
    void runHead(const std::string& key, std::uint64_t id);
    HeadOutcome head(const std::filesystem::path& root);
    void apply(const HeadOutcome& outcome, Worktree& worktree);
    void scheduleHeadRetry(Worktree& worktree);
    void scheduleHeadRetry(Worktree& worktree, Instant due);
    void retryHead(const std::string& key, std::uint64_t id);

    // -- Change runs, checking and publishing (GitService+Changes.cpp).
    void markChanges(Worktree& worktree, bool nudged);
    Duration gap(const Worktree& worktree) const;
    void scheduleChanges(Worktree& worktree);
    void runChanges(const std::string& key, std::uint64_t id);
    void scheduleChecking(Worktree& worktree);
    void checkingDue(const std::string& key, std::uint64_t id, Instant since);
    void publish(Worktree& worktree);
    void holdFirstAnswer(Worktree& worktree);
    void releaseFirstAnswer(const std::string& key, std::uint64_t id);
    // The status command with the repository's own filter drivers switched off, or why it must
    // not run; no command either without an executable.
    struct StatusRun {
        std::optional<Command> command{};
        std::optional<std::string> refusal{};
    };
    StatusRun statusRun(const std::filesystem::path& root);
    // Whether this service's git takes configuration entries from the environment; asked once.
    bool readsConfigEnvironment(const std::filesystem::path& root);

    // -- Machines (GitService+Machine.cpp).
    static Stream<FileWatchEvent> machineEvents(const GitWorktreeLocation& location, GitRefFormat format,
                                                const std::shared_ptr<GitMachineWatching>& watcher);
    void startPulse(Worktree& worktree);
    void startWrites(Worktree& worktree);
    void pulseDue(const std::string& key, std::uint64_t id);
    void writeSeen(const std::string& key, std::uint64_t id, const std::string& path);

    static constexpr std::int64_t gitOutputLimit = 16 * 1024 * 1024;

    const std::shared_ptr<CommandRunning> runner_;
    const std::shared_ptr<FileSystemWatching> watcher_;
    const GitCommands commands_;
    const Timing timing_;
    const std::filesystem::path homeDirectory_;
    const TopLevelFolders topLevelFolders_;
    const IsLocalVolume isLocalVolume_;
    const std::optional<Machine> machine_;
    const std::shared_ptr<const ContinuousClock> clock_;

    mutable std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::map<std::uint64_t, TaskHandle> reconnects_;
    std::map<std::string, WorktreeRef> worktrees_;
    std::optional<bool> readsConfigEnvironment_;

    // The tasks the service started; they reach it through a plain pointer, which stays valid
    // because the destructor closes the group (waiting for every running body) before anything
    // else goes. Callbacks that may outlive the service hold the group, not the service.
    std::shared_ptr<TaskGroup> tasks_ = std::make_shared<TaskGroup>();
};

}  // namespace kestrow
