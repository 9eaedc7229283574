#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/TaskGroup.h"
#include "KestrowCore/Git/GitService.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Indexing/MachineProjectResolvers.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowCore/Remote/ConnectRecord.h"
#include "KestrowCore/Remote/ConnectScript.h"
#include "KestrowCore/Remote/MachineConnection.h"
#include "KestrowCore/Remote/MachineFiles.h"
#include "KestrowCore/Remote/MachineHosting.h"
#include "KestrowCore/Remote/MachineMirroring.h"
#include "KestrowCore/Remote/MachineProviderSetup.h"
#include "KestrowCore/Remote/MachineService.h"
#include "KestrowCore/Remote/MirrorSession.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Remote/RemoteProjectFileSystem.h"
#include "KestrowCore/Remote/RemoteProjectResolver.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/NetworkChanges.h"
#include "KestrowCore/Tunables/RemoteMachinesTunables.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/MachineStore.h"
#include "KestrowModel/SessionProvider.h"
#include "KestrowModel/WallClock.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// The machine service: one object for the whole program that owns every machine the person
// added, connects and establishes them, publishes each one's status, and removes them.
//
// An actor: one mutex guards the kept state and is never held across a wait (an ssh run, a hook,
// the mirror, hosting, the registry, the store). That is why each operation looks the machine up
// again after every wait, and why `removing` keeps a second removal and a late establish out.
// Every task and hook it hands out holds it weakly. Operations may block: call them off the
// main thread.
class RemoteMachines final : public MachineService, public std::enable_shared_from_this<RemoteMachines> {
public:
    struct Configuration {
        MachineFiles files{std::filesystem::path{}};
        std::filesystem::path controlDirectory;
        std::filesystem::path ssh = SSHTransport::systemSSH();
        std::filesystem::path sshConfig;
        bool asksCodexAppServer = false;
        // None: the one kept in the support folder.
        std::optional<std::string> installID{};
    };

    struct Parameters {
        Configuration configuration;
        std::shared_ptr<MachineStore> store;
        std::shared_ptr<ProviderRegistry> registry;
        std::shared_ptr<Indexer> indexer;
        std::shared_ptr<MachineProjectResolvers> resolvers;
        // The mirror of a machine, in its local folder.
        MachineMirrorFactory mirrors;
        MachineProviderFactory providers;
        // This computer's login environment.
        std::function<Command::Environment()> environment;
        std::shared_ptr<CommandRunning> local;
        std::shared_ptr<const WallClock> clock;
        // The sessions the program runs on a machine; none given: the hosting's answer.
        std::function<std::vector<SessionKey>(const MachineID&)> runningSessions{};
        // This computer's hardware text; none given: ThisComputer::hardware().
        std::function<std::optional<std::string>()> thisComputer{};
        // Throws CancellationError when its task is cancelled.
        std::function<void(Duration)> sleep;
        // One element per change of the network; none: changes are not followed.
        std::function<Stream<NetworkChange>()> networkChanges{};
        Duration probeDeadline = RemoteMachinesTunables::probeDeadline;
        std::shared_ptr<MachineHosting> hosting{};
        std::shared_ptr<const ContinuousClock> continuousClock{};
    };

    // An answer of a remote step: what was read, or the reason the machine counts as unreachable.
    template <class T>
    using Answer = std::variant<T, std::string>;

    struct ConnectReading {
        RemoteConnectReport report;
        Duration elapsed{};
        // This computer's time when the answer arrived: the machine's "now" is compared with it.
        Date answeredAt{};
    };

    struct ToolAnswers {
        std::map<ProviderID, RemoteTool> tools;
        std::map<std::string, FileMetadata> executables;
    };

    // The machine's own tmux as the connect's preparation found it: none where it holds no
    // sessions, with the reason when it failed the round trip.
    struct PreparedHosting {
        std::optional<RemoteHeldTmux> server{};
        std::optional<std::string> failure{};
    };

    static std::shared_ptr<RemoteMachines> make(Parameters parameters);
    ~RemoteMachines() override;
    RemoteMachines(const RemoteMachines&) = delete;
    RemoteMachines& operator=(const RemoteMachines&) = delete;

    // MachineService
    Stream<std::vector<MachineStatus>> statuses() override;
    std::vector<std::string> sshConfigHosts() override;
    Stream<MachineCheckEvent> check(const std::string& destination) override;
    MachineID add(const std::string& destination, const std::string& name, const std::string& icon) override;
    SignInCommand signIn(const std::string& destination) override;
    void connect(const MachineID& machine) override;
    void disconnect(const MachineID& machine) override;
    void update(const MachineID& machine, const MachineChange& change) override;
    RemoteExecutableCheck checkExecutable(const std::string& path, ProviderID provider, const MachineID& machine) override;
    MachineRemoval removal(const MachineID& machine) override;
    void remove(const MachineID& machine, bool stoppingSessions) override;
    RemoteFolderAnswer folder(const std::string& path, const MachineID& machine) override;
    // The machine's project files; none for a machine this service does not hold, one being
    // removed, one that is off or one never connected. It answers only while the machine is
    // connecting or connected, over its latest connection.
    std::shared_ptr<const ProjectFileSystem> files(const MachineID& machine) const override;
    // The machine's git service, made once per machine and git path: git runs on the machine over
    // its master. None for a machine being removed, off or never connected; a machine whose last
    // connect found no git gets a service that answers so.
    std::shared_ptr<GitService> git(const MachineID& machine);
    // The machine's name; none when unknown.
    std::optional<std::string> displayName(const MachineID& machine) const;
    bool isUnreachable(const MachineID& machine) const;
    // For callers that keep a plain pointer to the registry and must never be its last holder
    // (a holder's release would end it on the caller's thread): each call runs inline in this
    // group, which the registry's end closes first and waits for.
    const std::shared_ptr<TaskGroup>& calls() const { return calls_; }
    void systemDidWake() override;
    void applicationBecameActive() override;

    // Loads the stored machines, shows what their connect records tell, publishes, follows the
    // network and connects the machines that connect by themselves. Later calls do nothing.
    void start();
    // As the program ends, before the services the connections call into go: every machine's
    // attempt and retry is cancelled and waited for, and none starts again. Masters stay up.
    void shutDown();

    // For the mirror's progress of the machine.
    void mirrorProgressed(const MachineID& machine, const MirrorProgress& progress);

    // The reason an unsupported machine is refused.
    static std::string describe(const MachineCheck& check);
    // The reason of an unreachable answer for an error of a remote step.
    static std::string reasonOf(const std::exception_ptr& error);

    // The connect script over a runner, and the agents' programs it names.
    Answer<ConnectReading> readMachine(const SSHCommandRunner& runner, const std::optional<std::string>& codexExecutable,
                                       const ConnectScript::Reach& reach, const std::vector<RemoteStagingFile>& staging);
    static Answer<ToolAnswers> probeTools(RemoteRunning& runner, const RemoteConnectReport& report,
                                          const std::map<ProviderID, std::string>& overrides);
    // Brings the machine's tmux configuration up to date and proves that tmux can hold a session;
    // runs nothing unless the support holds and the runtime folder is ready.
    static Answer<PreparedHosting> prepareHosting(RemoteRunning& runner, const RemoteConnectReport& report,
                                                  const RemoteTmuxSupport& support);
    struct ToolsAndHosting {
        Answer<ToolAnswers> tools = std::string("not asked");
        Answer<PreparedHosting> hosting = std::string("not asked");
    };
    // probeTools and prepareHosting side by side, each over a channel of its own: neither needs
    // the other's answer, and a connect that waits for one round trip after the other waits
    // twice. Throws CancellationError when the calling task is cancelled.
    static ToolsAndHosting probeAndPrepare(const SSHCommandRunner& runner, const RemoteConnectReport& report,
                                           const std::map<ProviderID, std::string>& overrides,
                                           const RemoteTmuxSupport& support);

    std::string installID();
    // Why the install's id cannot be had, when it cannot: a machine reached without one would be
    // given a runtime folder of this run's own, away from the sessions it holds.
    std::optional<std::string> installIDTrouble();

private:
    struct Entry {
        Machine machine;
        std::shared_ptr<MachineConnection> connection;
        std::shared_ptr<MachineMirroring> mirror;
        std::shared_ptr<RemoteProjectResolver> resolver;
        std::shared_ptr<RemoteProjectFileSystem> files;
        MachineState state = MachineState::off();
        std::optional<MachineFacts> facts{};
        std::vector<MachineCheck> checklist{};
        MirrorProgress progress{};
        bool hasIndexSettled = false;
        bool isSettling = false;
        std::optional<MirrorSession> session{};
        std::vector<std::shared_ptr<Task>> tasks{};
        int commits = 0;
        // The git service and the git path it runs.
        std::shared_ptr<GitService> git{};
        std::optional<std::string> gitPath{};
    };

    // The outcome of the last vetting of a destination, which adding requires.
    struct Checked {
        std::string identity;
        bool canAdd = false;
    };

    explicit RemoteMachines(Parameters parameters);

    void runCheck(const std::string& destination, const Stream<MachineCheckEvent>::Continuation& events);
    std::optional<std::string> thisComputerText();
    void signedIn(const std::string& destination);

    std::vector<MachineStatus> currentStatuses(const std::unique_lock<std::mutex>& lock) const;
    void publish();
    void unsubscribe(std::uint64_t key);

    void makeEntry(const Machine& machine);
    void load(const Machine& machine);
    // Puts back a machine whose removal the store refused, as it was before the removal began.
    void undoRemoval(const Entry& taken);
    std::shared_ptr<Task> followChannelEndings(const MachineID& machine, Stream<std::monostate> endings);
    // Each value of the mirror's progress becomes the machine's published mirror progress.
    std::shared_ptr<Task> followProgress(const MachineID& machine, Stream<MirrorProgress> progress);
    Command::Environment loginEnvironment();
    void makeInstances(const MachineID& machine, const ConnectRecord& record, const Command::Environment& environment,
                       const std::optional<std::string>& pidDomain);
    // The entry, when there is one and it is not being removed.
    std::optional<Entry> usableEntry(const MachineID& machine) const;
    std::shared_ptr<MachineConnection> connectionOf(const MachineID& machine) const;

    MachineConnection::Outcome establish(const MachineID& machine, const SSHCommandRunner& runner);
    static std::optional<RemoteHostLink> hostLink(const MachineID& machine,
                                                  const std::shared_ptr<SSHCommandRunner>& runner,
                                                  const RemoteConnectReport& report, const PreparedHosting& prepared,
                                                  const std::shared_ptr<MachineMirroring>& mirror);
    std::optional<RemoteRemovalReach> removalReach(const Entry& entry);
    static std::optional<RemoteHostingScripts::RemovalAnswer> removalScript(const RemoteHostingScripts::RemovalStep& step,
                                                                            const RemoteRemovalReach& reach,
                                                                            Duration timeout);
    void deleteRuntimeFolder(const MachineID& machine, const std::optional<RemoteRemovalReach>& reach);
    int beginCommit(const MachineID& machine);
    bool isLatestCommit(int generation, const MachineID& machine) const;
    void lost(const MachineID& machine);
    // After a committed connect: the git service reads again, or goes when git changed there.
    void gitConnected(const MachineID& machine);
    void settle(const MachineID& machine);
    void settled(const MachineID& machine);
    void settledAtLaunch();
    void networkChanged();

    const Configuration configuration_;
    const std::shared_ptr<MachineStore> store_;
    const std::shared_ptr<ProviderRegistry> registry_;
    const std::shared_ptr<Indexer> indexer_;
    const std::shared_ptr<MachineProjectResolvers> resolvers_;
    const std::function<std::shared_ptr<MachineMirroring>(const MachineID&, const std::filesystem::path&)> mirrors_;
    const std::function<std::shared_ptr<const SessionProvider>(const MachineProviderSetup&)> providers_;
    const std::function<Command::Environment()> environment_;
    const std::shared_ptr<CommandRunning> local_;
    const std::shared_ptr<const WallClock> clock_;
    const std::function<std::vector<SessionKey>(const MachineID&)> runningSessions_;
    const std::function<std::optional<std::string>()> thisComputer_;
    const std::function<void(Duration)> sleep_;
    const std::function<Stream<NetworkChange>()> networkChanges_;
    const Duration probeDeadline_;
    const std::shared_ptr<MachineHosting> hosting_;
    const std::shared_ptr<const ContinuousClock> continuousClock_;

    mutable std::mutex mutex_;
    std::map<MachineID, Entry> entries_;
    std::vector<MachineID> order_;
    std::set<MachineID> removing_;
    std::map<std::uint64_t, Stream<std::vector<MachineStatus>>::Continuation> subscribers_;
    std::uint64_t nextSubscriber_ = 0;
    std::optional<std::vector<MachineStatus>> lastPublished_;
    bool hasStarted_ = false;
    std::vector<std::shared_ptr<Task>> background_;
    std::optional<std::string> installID_;
    std::map<std::string, Checked> checked_;
    std::optional<std::string> cachedThisComputer_;
    // Read by the connections' ssh runs, which cannot wait for the service's lock.
    Locked<std::optional<Command::Environment>> knownEnvironment_;
    const std::shared_ptr<TaskGroup> calls_ = std::make_shared<TaskGroup>();
};

}  // namespace kestrow
