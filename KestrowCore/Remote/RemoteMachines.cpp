/*
 * Keeps one table entry per machine and ties together its ssh connection, its local mirror, its
 * project files and its session providers. Starting loads the stored machines into the table,
 * registers providers from what the last connect recorded, then connects the machines marked for
 * it. From there control comes back through hooks and stream-following tasks: a connection reports
 * its state, a mirror its progress, and each report is written into the entry under the mutex and
 * then published to the subscribers. Lists of connections are copied out under the mutex and
 * called after it is released, because the connections' hooks take the same mutex. Entries handed
 * out by lookup are copies, so a lasting change has to be made in the table itself.
 */
#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowBase/Required.h"
#include "KestrowBase/Text.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/Indexing/MachineScopedProvider.h"
#include "KestrowCore/Remote/MachineServiceError.h"
#include "KestrowCore/System/SSHConfigHosts.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/ThisComputer.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/SkewedClock.h"

#include <algorithm>
#include <utility>

namespace kestrow {

// The constructor is private, so std::make_shared could not reach it. The object must be held by a
// shared pointer from the start, since weak_from_this() gives the hooks and tasks nothing to lock
// otherwise.
std::shared_ptr<RemoteMachines> RemoteMachines::make(Parameters parameters) {
    return std::shared_ptr<RemoteMachines>(new RemoteMachines(std::move(parameters)));
}

namespace {

constexpr std::string_view service = "the machine service";

// A function given by the caller wins; without one the hosting is asked, and without hosting the
// answer is an empty list. The lambda holds its own share of the hosting.
std::function<std::vector<SessionKey>(const MachineID&)> runningSessionsOf(
    std::function<std::vector<SessionKey>(const MachineID&)> given, std::shared_ptr<MachineHosting> hosting) {
    if (given) return given;
    return [hosting](const MachineID& machine) {
        return hosting ? hosting->runningSessions(machine) : std::vector<SessionKey>{};
    };
}

}  // namespace

// Members are initialised in the order the class declares them, which matters for the hosting:
// runningSessions_ copies the pointer before hosting_ moves it away. The parts not passed through
// required(), such as the environment and the network changes, may be empty and are tested where
// they are used. No connection is made here, because weak_from_this() does not work until
// construction is over.
RemoteMachines::RemoteMachines(Parameters parameters)
    : configuration_(std::move(parameters.configuration)),
      store_(required(std::move(parameters.store), service, "its machine store")),
      registry_(required(std::move(parameters.registry), service, "its provider registry")),
      indexer_(required(std::move(parameters.indexer), service, "its indexer")),
      resolvers_(required(std::move(parameters.resolvers), service, "its project resolvers")),
      mirrors_(required(std::move(parameters.mirrors), service, "its mirror factory")),
      providers_(required(std::move(parameters.providers), service, "its provider factory")),
      environment_(std::move(parameters.environment)),
      local_(required(std::move(parameters.local), service, "its local command runner")),
      clock_(required(std::move(parameters.clock), service, "its wall clock")),
      runningSessions_(runningSessionsOf(std::move(parameters.runningSessions), parameters.hosting)),
      thisComputer_(parameters.thisComputer ? std::move(parameters.thisComputer) : [] { return ThisComputer::hardware(); }),
      sleep_(required(std::move(parameters.sleep), service, "its sleep")),
      networkChanges_(std::move(parameters.networkChanges)),
      probeDeadline_(parameters.probeDeadline),
      hosting_(std::move(parameters.hosting)),
      continuousClock_(required(std::move(parameters.continuousClock), service, "its continuous clock")) {}

// The tasks hold the service weakly; cancelled, they end without it.
RemoteMachines::~RemoteMachines() {
    calls_->close();
    // The last strong reference can be one that a task locked for a moment, so this destructor may
    // run on that task's own thread. Joining the task there would make it wait for itself.
    for (auto& task : background_) task->cancelAndDetach();
    for (auto& [id, entry] : entries_) {
        for (auto& task : entry.tasks) task->cancelAndDetach();
    }
    // A sync under way holds its mirror, which would otherwise outlive the service and write to
    // the machine's folder and the log after both are gone: each mirror given a session is
    // disconnected here, which waits for its sync and saves its state.
    for (auto& [id, entry] : entries_) {
        const MachineState::Kind kind = entry.state.kind;
        if (kind == MachineState::Kind::connected || kind == MachineState::Kind::connecting) entry.mirror->disconnected();
    }
}

// MARK: statuses

Stream<std::vector<MachineStatus>> RemoteMachines::statuses() {
    // Each element is a complete list, so a slow reader loses nothing it needs when only the
    // newest one is kept.
    auto [stream, continuation] = Stream<std::vector<MachineStatus>>::make(StreamBuffering::newest(1));
    std::unique_lock lock(mutex_);
    const std::uint64_t key = nextSubscriber_++;
    // Subscribing and yielding the first list happen under one lock. Otherwise a publish could
    // slip in between, and the subscriber would receive the older list after the newer one.
    subscribers_.emplace(key, continuation);
    continuation.yield(currentStatuses(lock));
    // The termination handler takes this same mutex, which is not recursive, so the handler is
    // installed with the lock released in case it runs at once.
    lock.unlock();
    std::weak_ptr<RemoteMachines> weak = weak_from_this();
    continuation.setOnTermination([weak, key] {
        if (auto self = weak.lock()) self->unsubscribe(key);
    });
    // A name from a structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(stream);
}

void RemoteMachines::unsubscribe(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(key);
}

// The lock parameter is not read; it makes the caller show that it holds the mutex. The list
// follows order_, the order in which entries were made, and not the map's order by id.
std::vector<MachineStatus> RemoteMachines::currentStatuses(const std::unique_lock<std::mutex>&) const {
    std::vector<MachineStatus> statuses;
    for (const MachineID& id : order_) {
        const auto found = entries_.find(id);
        if (found == entries_.end()) continue;
        const Entry& entry = found->second;
        statuses.push_back(
            MachineStatus{entry.machine, entry.state, entry.facts, entry.checklist, entry.progress, entry.hasIndexSettled});
    }
    return statuses;
}

// Yielding never waits, so the lists go out under the lock, in the order they were made.
void RemoteMachines::publish() {
    std::unique_lock lock(mutex_);
    std::vector<MachineStatus> statuses = currentStatuses(lock);
    // Hooks publish after every report, and this comparison keeps equal lists from going out twice
    // in a row. Before the first publish lastPublished_ is empty, which equals no list, so even an
    // empty first list is sent. The first list a new subscriber gets does not count here, so it
    // may see the same list again.
    if (lastPublished_ == statuses) return;
    lastPublished_ = statuses;
    for (const auto& [key, continuation] : subscribers_) continuation.yield(statuses);
}

// The file is read afresh on each call. One that gives no content or is not valid UTF-8 counts as
// having no hosts rather than as an error.
std::vector<std::string> RemoteMachines::sshConfigHosts() {
    const std::optional<std::string> content = wholeFile(configuration_.sshConfig);
    if (!content || !text::isValidUtf8(*content)) return {};
    return SSHConfigHosts::hosts(*content);
}

// The id is read without the lock, so two first callers may both read it. The first to store its
// value wins and both return the stored one, so every caller sees the same id for the life of the
// service. A failure to read it leaves nothing remembered and reaches the caller.
std::string RemoteMachines::installID() {
    {
        std::lock_guard lock(mutex_);
        if (installID_) return *installID_;
    }
    std::string id = configuration_.installID ? *configuration_.installID : configuration_.files.installID();
    std::lock_guard lock(mutex_);
    if (!installID_) installID_ = std::move(id);
    return *installID_;
}

// Asks for the id as any caller would, so success also leaves it remembered. Only a SystemError
// becomes a text; any other exception passes through.
std::optional<std::string> RemoteMachines::installIDTrouble() {
    try {
        installID();
        return std::nullopt;
    } catch (const SystemError& error) {
        return "the install's id could not be kept: " + error.description();
    }
}

// MARK: entries

std::optional<RemoteMachines::Entry> RemoteMachines::usableEntry(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(machine);
    if (found == entries_.end() || removing_.contains(machine)) return std::nullopt;
    // This is a copy: its pointers lead to the same connection and mirror as the table's entry,
    // but its state, facts and progress are those of this moment.
    return found->second;
}

// Unlike usableEntry, this still answers for a machine being removed, so such a machine can be
// disconnected. Callers that must not touch one check usableEntry first.
std::shared_ptr<MachineConnection> RemoteMachines::connectionOf(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(machine);
    return found == entries_.end() ? nullptr : found->second.connection;
}

// Builds the machine's parts without the lock, since the factories may take time, and enters them
// only at the end. The table is therefore checked twice: here to avoid needless work, and again
// just before entering, in case another call was faster.
void RemoteMachines::makeEntry(const Machine& machine) {
    {
        std::lock_guard lock(mutex_);
        if (entries_.contains(machine.id)) return;
    }
    const MachineID id = machine.id;
    std::weak_ptr<RemoteMachines> weak = weak_from_this();
    MachineConnection::Hooks hooks;
    // The service owns the entry, the entry the connection, and the connection these hooks. A
    // strong pointer in a hook would close that circle and none of them would ever be freed.
    hooks.establish = [weak, id](const SSHCommandRunner& runner) {
        if (auto self = weak.lock()) return self->establish(id, runner);
        return MachineConnection::Outcome::unreachable("the computer was removed");
    };
    hooks.lost = [weak, id] {
        if (auto self = weak.lock()) self->lost(id);
    };
    hooks.changed = [weak, id](const MachineState& state) {
        auto self = weak.lock();
        if (!self) return;
        {
            // The lock ends with this block because publish() takes the mutex again.
            std::lock_guard lock(self->mutex_);
            const auto found = self->entries_.find(id);
            if (found == self->entries_.end()) return;
            found->second.state = state;
        }
        self->publish();
    };
    std::shared_ptr<MachineMirroring> mirror = mirrors_(id, configuration_.files.folder(id));
    std::shared_ptr<MachineConnection> connection = MachineConnection::make(MachineConnection::Parameters{
        machine, configuration_.controlDirectory, configuration_.ssh,
        [weak] {
            if (auto self = weak.lock()) return self->loginEnvironment();
            return Command::Environment{};
        },
        local_, hooks, sleep_, clock_, probeDeadline_, std::chrono::seconds(30), continuousClock_});
    // The files answer for the machine only while its service calls it connecting or connected.
    auto files = std::make_shared<RemoteProjectFileSystem>(
        id, mirror, RemoteProjectFileSystem::Tuning::standard(),
        [weak, id]() -> std::optional<MachineState> {
            // No state is given once the service is gone, the machine is unknown, or its removal
            // has begun, even if its connection is still up at that moment.
            auto self = weak.lock();
            if (!self) return std::nullopt;
            const std::optional<Entry> entry = self->usableEntry(id);
            if (!entry) return std::nullopt;
            return entry->state;
        },
        continuousClock_, configuration_.files);
    Entry entry{machine, std::move(connection), std::move(mirror), RemoteProjectResolver::make(id), std::move(files)};
    // This task may start before the entry is in the table. An ending seen that early finds no
    // connection and is passed over.
    entry.tasks.push_back(followChannelEndings(id, entry.mirror->channelEnded()));
    {
        std::lock_guard lock(mutex_);
        if (entries_.contains(id)) {
            // Another call entered the machine first, so the parts built here are dropped. The
            // return leaves the inner block before the function, so the mutex is already released
            // when the entry's connection and mirror are destroyed.
            for (const auto& task : entry.tasks) task->cancelAndDetach();
            return;
        }
        // The entry is copied into the table, not moved, because its resolver is still needed
        // after the lock is released.
        auto made = entries_.emplace(id, entry).first;
        order_.push_back(id);
        // Its first value, the copy's progress so far, finds the entry in place.
        made->second.tasks.push_back(followProgress(id, made->second.mirror->progress()));
    }
    resolvers_->set(entry.resolver, id);
}

// The stored machine's entry, with what its last connect recorded when that was this computer
// it was added as.
void RemoteMachines::load(const Machine& machine) {
    makeEntry(machine);
    const std::optional<ConnectRecord> record = configuration_.files.readConnectRecord(machine.id);
    // The record belongs to the identity it was made for. If the stored machine now has another
    // one, the old facts and tool paths would describe a different computer, so the entry stays
    // without them.
    if (!record || record->identity != machine.identity) return;
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(machine.id); found != entries_.end()) found->second.facts = record->facts();
    }
    // Providers are registered from the record before any connection is up, with the environment
    // it kept and no process domain.
    makeInstances(machine.id, *record, record->rootEnvironment, std::nullopt);
}

// A dead link shows first as the end of the machine's watch channel: the master itself only
// gives up after its keep-alives, and nothing else asks the machine while it is idle. Each end
// has the connection probe its master, which takes a connected machine to unreachable when the
// probe goes unanswered.
std::shared_ptr<Task> RemoteMachines::followChannelEndings(const MachineID& machine, Stream<std::monostate> endings) {
    // The shared pointer around the stream lets this closure, which is not mutable, advance it.
    return std::make_shared<Task>(Task::unparented(
        [weak = weak_from_this(), machine, endings = std::make_shared<Stream<std::monostate>>(std::move(endings))] {
            while (endings->next()) {
                auto self = weak.lock();
                const auto connection = self ? self->connectionOf(machine) : nullptr;
                // The service is let go before the call, because a strong pointer kept through the
                // probe would hold the service alive for as long as the probe lasts. The
                // connection has its own share and survives the entry's removal.
                self.reset();
                if (connection) connection->channelEnded();
            }
        },
        "machine channel endings"));
}

// The service is locked anew for each value and not while waiting for the next, so an idle stream
// does not keep it alive. The loop ends when the stream gives no value.
std::shared_ptr<Task> RemoteMachines::followProgress(const MachineID& machine, Stream<MirrorProgress> progress) {
    return std::make_shared<Task>(Task::unparented(
        [weak = weak_from_this(), machine, progress = std::make_shared<Stream<MirrorProgress>>(std::move(progress))] {
            while (const std::optional<MirrorProgress> value = progress->next()) {
                if (auto self = weak.lock()) self->mirrorProgressed(machine, *value);
            }
        },
        "machine mirror progress"));
}

// Asks the source each time and remembers the latest answer for signIn, which reads only the
// remembered one.
Command::Environment RemoteMachines::loginEnvironment() {
    Command::Environment environment = environment_ ? environment_() : Command::Environment{};
    knownEnvironment_.withLock([&](std::optional<Command::Environment>& known) { known = environment; });
    return environment;
}

// Makes one provider instance per known provider and registers it for the machine. All of them
// share one runner and the mirror's file system, watcher and process inspector. A record without a
// home folder makes none.
void RemoteMachines::makeInstances(const MachineID& machine, const ConnectRecord& record,
                                   const Command::Environment& environment, const std::optional<std::string>& pidDomain) {
    if (record.home.empty()) return;
    const std::optional<Entry> entry = usableEntry(machine);
    if (!entry) return;
    auto runner = std::make_shared<SSHCommandRunner>(entry->connection->runner());
    ProviderRegistry::MachinePorts ports{entry->mirror->fileSystem(), entry->mirror->watcher(),
                                         entry->mirror->processInspector(),
                                         ProviderRegistry::MachineLink{[mirror = entry->mirror] { mirror->refreshNow(); }, runner}};
    for (const ProviderID provider : allProviderIDs) {
        // The record keys its tools by the provider's text. A tool that is missing or has no path
        // does not stop the provider: it is set up with no executable.
        const auto tool = record.tools.find(std::string(toString(provider)));
        const MachineProviderSetup setup{
            machine,
            provider,
            environment,
            record.home,
            tool != record.tools.end() && tool->second.path ? std::optional<std::filesystem::path>(*tool->second.path)
                                                            : std::nullopt,
            runner,
            std::make_shared<SkewedClock>(clock_, record.clockSkew),
            pidDomain,
            ports};
        // No lock is held across the loop, so the machine is looked up again for each provider.
        // Once its removal has begun, the remaining ones are not made.
        if (!usableEntry(machine)) return;
        std::shared_ptr<const SessionProvider> made = providers_(setup);
        // The factory may return null for a provider, which is then skipped while the others go
        // on.
        if (!made) continue;
        registry_->add(ProviderInstance{machine, provider}, std::make_shared<MachineScopedProvider>(machine, made), ports);
    }
}

// MARK: lifecycle

void RemoteMachines::start() {
    {
        std::lock_guard lock(mutex_);
        if (hasStarted_) return;
        // Set before the work begins, so a second call made meanwhile returns at once, possibly
        // before the machines are loaded.
        hasStarted_ = true;
    }
    std::vector<Machine> machines;
    try {
        machines = store_->machines();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // An unreadable store leaves the service running with no machines; only a cancellation
        // goes on to the caller.
        Log::remote.error("machines could not be read: {}", error.what());
    }
    for (const Machine& machine : machines) load(machine);
    publish();
    std::weak_ptr<RemoteMachines> weak = weak_from_this();
    std::vector<std::shared_ptr<Task>> tasks;
    if (networkChanges_) {
        tasks.push_back(std::make_shared<Task>(Task::unparented(
            [weak, changes = networkChanges_]() mutable {
                Stream<NetworkChange> stream = changes();
                while (stream.next()) {
                    if (auto self = weak.lock()) self->networkChanged();
                }
            },
            "machines network")));
    }
    tasks.push_back(std::make_shared<Task>(Task::unparented(
        [weak, indexer = indexer_] {
            // Only the indexer is held during this wait, so the service can end while the index is
            // still settling.
            indexer->settle();
            if (auto self = weak.lock()) self->settledAtLaunch();
        },
        "machines launch settle")));
    {
        // settle() appends to the same list from other threads, so the tasks are gathered first
        // and added together under the lock.
        std::lock_guard lock(mutex_);
        background_.insert(background_.end(), tasks.begin(), tasks.end());
    }
    // Connecting comes last, when every stored machine has its entry and has been published, so
    // the hooks of the first connection find their entry in place.
    for (const Machine& machine : machines) {
        if (!machine.autoConnect) continue;
        if (auto connection = connectionOf(machine.id)) connection->connect();
    }
}

// An attempt under way holds the service while it establishes: without this the service, the
// hosting and what they hold would live on past the program's end on the attempt's thread.
void RemoteMachines::shutDown() {
    // Shutting a connection down waits for its attempt, and that attempt's hooks take the mutex.
    // Waiting with the mutex held would leave each side waiting for the other.
    std::vector<std::shared_ptr<MachineConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) connections.push_back(entry.connection);
    }
    for (const auto& connection : connections) connection->shutDown();
}

// Covers machines whose first sync was done by the time the index settled at launch. One that is
// settling on its own account is left to settled(), which runs when its own refresh is through.
void RemoteMachines::settledAtLaunch() {
    {
        std::lock_guard lock(mutex_);
        for (const MachineID& id : order_) {
            auto found = entries_.find(id);
            if (found == entries_.end()) continue;
            if (found->second.progress.isFirstSyncDone && !found->second.isSettling) found->second.hasIndexSettled = true;
        }
    }
    publish();
}

void RemoteMachines::networkChanged() {
    std::vector<std::shared_ptr<MachineConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) connections.push_back(entry.connection);
    }
    for (const auto& connection : connections) connection->networkChanged();
}

// A wake is handled as a change of network.
void RemoteMachines::systemDidWake() { networkChanged(); }

void RemoteMachines::applicationBecameActive() {
    std::vector<std::shared_ptr<MachineConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) connections.push_back(entry.connection);
    }
    for (const auto& connection : connections) connection->hurryRetry();
}

// MARK: mirror progress

void RemoteMachines::mirrorProgressed(const MachineID& machine, const MirrorProgress& progress) {
    bool settles = false;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(machine);
        if (found == entries_.end()) return;
        Entry& entry = found->second;
        entry.progress = progress;
        // A mirror that reports its first sync as not done takes the settled mark back, and it is
        // earned again by a later settle.
        if (!progress.isFirstSyncDone) {
            entry.hasIndexSettled = false;
        } else if (!entry.hasIndexSettled && !entry.isSettling) {
            // Set under the lock, so one settle runs at a time. With values of not done, done,
            // done, the second starts a settle, the third finds isSettling true and starts none,
            // and settled() then sets hasIndexSettled, after which further done values change only
            // the progress.
            entry.isSettling = true;
            settles = true;
        }
    }
    // settle() takes the mutex itself, so it can be called only after the block above has released
    // it.
    if (settles) settle(machine);
    publish();
}

void RemoteMachines::settle(const MachineID& machine) {
    std::weak_ptr<RemoteMachines> weak = weak_from_this();
    // The wait for the index gets a task of its own. The caller is the task that reads the
    // mirror's progress, and waiting there would hold up the values that follow.
    auto task = std::make_shared<Task>(Task::unparented(
        [weak, indexer = indexer_, machine] {
            // The refresh is asked for first, so that the wait after it covers the files the
            // mirror has just brought.
            indexer->refresh(Indexer::RefreshReason::fileChange("/"));
            indexer->settle();
            if (auto self = weak.lock()) self->settled(machine);
        },
        "machine settle"));
    std::lock_guard lock(mutex_);
    background_.push_back(std::move(task));
}

void RemoteMachines::settled(const MachineID& machine) {
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(machine);
        if (found == entries_.end()) return;
        found->second.isSettling = false;
        // The progress is read again because a new first sync may have begun during the wait; the
        // machine then stays unsettled.
        if (found->second.progress.isFirstSyncDone) found->second.hasIndexSettled = true;
    }
    publish();
}

// MARK: connection control

void RemoteMachines::connect(const MachineID& machine) {
    if (!usableEntry(machine)) return;
    if (auto connection = connectionOf(machine)) connection->connect();
}

void RemoteMachines::disconnect(const MachineID& machine) {
    if (auto connection = connectionOf(machine)) connection->disconnect();
}

// Reads only fixed fields and the remembered login environment, so it may run anywhere. The
// destination is checked as everywhere else: it goes on ssh's command line.
SignInCommand RemoteMachines::signIn(const std::string& destination) {
    if (!SSHTransport::isUsableDestination(destination)) throw MachineServiceError::unusableDestination(destination);
    const Command::Environment environment =
        knownEnvironment_.withLock([](const std::optional<Command::Environment>& known) { return known.value_or(Command::Environment{}); });
    const SSHTransport transport{configuration_.ssh, destination, configuration_.controlDirectory, environment};
    std::weak_ptr<RemoteMachines> weak = weak_from_this();
    return MachineConnection::signIn(transport, local_, [weak, destination] {
        if (auto self = weak.lock()) self->signedIn(destination);
    });
}

// The sign-in is known only by its destination, so every machine with that exact text is
// considered. Those waiting for a sign-in and those unreachable try again; one that needs the
// person for another reason, is off or is already connected is left alone.
void RemoteMachines::signedIn(const std::string& destination) {
    std::vector<std::shared_ptr<MachineConnection>> waiting;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            if (entry.machine.destination != destination) continue;
            const bool needsSignIn = entry.state.kind == MachineState::Kind::needsYou &&
                                     entry.state.attention.kind == MachineAttention::Kind::signIn;
            if (needsSignIn || entry.state.kind == MachineState::Kind::unreachable) waiting.push_back(entry.connection);
        }
    }
    for (const auto& connection : waiting) connection->connect();
}

// The change is made on a copy, checked, saved, and only then put into the table and given to the
// connection. If the check or the store throws, the table and the connection still hold the
// machine as it was.
void RemoteMachines::update(const MachineID& machine, const MachineChange& change) {
    std::optional<Entry> entry = usableEntry(machine);
    if (!entry) throw MachineServiceError::unknownMachine(machine);
    Machine changed = entry->machine;
    switch (change.kind) {
    case MachineChange::Kind::name:
        changed.name = change.text;
        break;
    case MachineChange::Kind::icon:
        changed.icon = change.text;
        break;
    case MachineChange::Kind::destination:
        if (!SSHTransport::isUsableDestination(change.text)) throw MachineServiceError::unusableDestination(change.text);
        changed.destination = change.text;
        break;
    case MachineChange::Kind::autoConnect:
        changed.autoConnect = change.autoConnect;
        break;
    case MachineChange::Kind::executable: {
        // A missing or blank path removes the override: a text of two spaces trims to nothing and
        // erases the provider's entry.
        const std::string path = change.executable ? text::trimmed(*change.executable) : std::string();
        if (path.empty()) {
            changed.executables.erase(change.provider);
        } else {
            changed.executables[change.provider] = path;
        }
        break;
    }
    }
    // A change that alters nothing ends here, with no write to the store and no word to the
    // connection.
    if (changed == entry->machine) return;
    store_->saveMachine(changed);
    bool present = false;
    {
        std::lock_guard lock(mutex_);
        // The machine may have been removed while the store was saving, so it is looked up again.
        // If it is gone, its old connection, still held by the copy above, is not updated.
        if (auto found = entries_.find(machine); found != entries_.end()) {
            found->second.machine = changed;
            present = true;
        }
    }
    if (present) entry->connection->update(changed);
    publish();
}

}  // namespace kestrow
