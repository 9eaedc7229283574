/*
 * Runs the mirror's watch channel, a long-lived script on the remote machine whose output is
 * parsed into ticks. startChannel puts runChannel on a task; its chunks go through readChunk to
 * receiveTick, which updates the watch tables, the process snapshot and the file state, and
 * channelEnded plans a reopening after a back-off. Starting and stopping raise channelGeneration_,
 * and work that carries an older number is dropped. Where watching_ and lock_ are both held,
 * watching_ is taken first. Waiting for a channel's task happens with neither held, because that
 * task needs both.
 */
#include "KestrowCore/Mirror/Mirror.h"

#include "KestrowModel/Log.h"

namespace kestrow {

namespace {

constexpr std::int64_t onceOutputLimit = 16 * 1024 * 1024;
// Used when the tuning lists no retry delays, since there is then no last entry to fall back on.
constexpr Duration emptyRetryDelay = std::chrono::seconds(5);

HostingTick hostingTickOf(const RemoteWatchTables& tables) {
    std::vector<HostingTick::Agent> agents;
    for (const auto& [pid, agent] : tables.agents) agents.push_back({pid, agent.startTicks, agent.startedAtText});
    return HostingTick::of(tables.panes, tables.pidFiles, agents);
}

// Only the paths of the files are kept, since receive needs them to find what is gone; the stats
// reach it through the tick's own changes.
Mirror::ListedTables listedOf(const RemoteWatchTables& tables) {
    Mirror::ListedTables listed;
    for (const auto& [path, stat] : tables.files) listed.files.insert(path);
    listed.smallFiles = tables.smallFiles;
    return listed;
}

}  // namespace

// The interval the channel was last started with, or none after stopChannel. It stays set when a
// channel is lost, until the reopening sets it again.
std::optional<Duration> Mirror::channelInterval() const {
    std::lock_guard guard(lock_);
    return channelInterval_;
}

// pace_ changes under watching_, not lock_; receiveTick holds watching_ when it calls this.
Duration Mirror::tickInterval() const {
    std::lock_guard guard(lock_);
    return channelInterval_.value_or(pace_.wanted());
}

// `ifStill` holds the session and channel generations a reopening was planned for. If either has
// moved on, or a channel is already open, the late reopening does nothing instead of replacing a
// newer channel.
void Mirror::startChannel(std::optional<std::pair<std::uint64_t, std::uint64_t>> ifStill) {
    std::lock_guard watching(watching_);
    std::optional<Task> previous;
    {
        std::lock_guard guard(lock_);
        if (!session_ || !session_->remote) return;
        if (ifStill && (ifStill->first != sessionGeneration_ || ifStill->second != channelGeneration_ || channel_)) return;
        // Raised before the script is made, so from here on anything an earlier channel still
        // delivers is stale.
        const std::uint64_t generation = ++channelGeneration_;
        const Duration interval = pace_.wanted();
        std::optional<WatchChannelScript> script;
        try {
            const auto parameters = WatchChannel::parameters(*session_, interval, projectFiles_->lists()->firstGeneration());
            try {
                script = WatchChannelScript::make(parameters, false, RemoteToken::make("KESTROW_WATCH_"));
            } catch (const WatchChannelScript::Refusal& refusal) {
                // Turned into the other refusal so that the one handler below logs both kinds.
                throw WatchChannel::Refusal::script(refusal);
            }
        } catch (const WatchChannel::Refusal& refusal) {
            // A refusal is logged and not thrown: no task is made and no reopening is planned
            // here.
            Log::remote.error("mirror {}: cannot watch: {}", machine_.rawValue(), refusal.what());
            return;
        }
        setChannelInterval(interval);
        watch_.startChannel();
        // The next tick must build its tables from the newly started watch, even if it reports no
        // change.
        cachedTables_.reset();
        // Each channel has a parser of its own that counts from zero. With an old count of 7 left
        // here, the first seven bad lines of the new channel would go unlogged.
        reportedMalformed_ = 0;
        previous = std::move(channelTask_);
        // The task holds the mirror weakly, so a running channel does not keep it alive, and gets
        // the remote, the script and the generation as copies that need no lock.
        channelTask_.emplace(Task::unparented(
            [weak = weak_from_this(), remote = session_->remote, script = *script, generation] {
                runChannel(weak, remote, script, generation);
            },
            "watch channel"));
    }
    // Every caller has stopped or lost the channel before: what is left only finishes.
    if (previous) previous->cancelAndDetach();
}

// The body of the channel's task. A remote error or the end of the output is reported to
// channelEnded, which plans the reopening; a cancellation leaves silently, because whoever
// cancelled has already taken over.
void Mirror::runChannel(std::weak_ptr<Mirror> weak, std::shared_ptr<RemoteRunning> remote, WatchChannelScript script,
                        std::uint64_t generation) {
    std::shared_ptr<RemoteChannel> channel;
    try {
        channel = remote->leasing(RemoteChannelKind::watch)->open(script.script);
    } catch (const RemoteError& error) {
        if (auto mirror = weak.lock()) mirror->channelEnded(generation, error);
        return;
    } catch (const CancellationError&) {
        return;
    }
    {
        const auto mirror = weak.lock();
        // When the mirror is gone or the channel was stopped while opening, nobody else knows this
        // channel, so it is closed here. The scope lets go of the mirror before the first wait for
        // output.
        if (!mirror || !mirror->adoptChannel(channel, generation)) {
            channel->close();
            return;
        }
    }
    RemoteWatchRecordParser parser = WatchChannel::parser(script);
    try {
        // Held only for a chunk, never while waiting for the next: the mirror's end stops this.
        while (const std::optional<Bytes> chunk = channel->output().next()) {
            const auto mirror = weak.lock();
            if (!mirror || !mirror->readChunk(*chunk, parser, generation)) return;
        }
        // Output that ends after a cancellation is a stop, not a loss, and must not be told as
        // one.
        if (Task::isCancelled()) return;
        if (auto mirror = weak.lock()) mirror->channelEnded(generation, std::nullopt);
    } catch (const RemoteError& error) {
        if (auto mirror = weak.lock()) mirror->channelEnded(generation, error);
    } catch (const CancellationError&) {
    }
}

// Compares and stores under one lock: a stop that comes later finds the channel in channel_ and
// closes it, and one that came earlier has raised the generation, so the caller closes it.
bool Mirror::adoptChannel(const std::shared_ptr<RemoteChannel>& channel, std::uint64_t generation) {
    std::lock_guard guard(lock_);
    // Stopped while it opened.
    if (generation != channelGeneration_) return false;
    channel_ = channel;
    return true;
}

// False tells runChannel to stop reading, because its generation is over.
bool Mirror::readChunk(const Bytes& chunk, RemoteWatchRecordParser& parser, std::uint64_t generation) {
    {
        std::lock_guard guard(lock_);
        if (generation != channelGeneration_) return false;
    }
    // One chunk can hold several ticks, and a stop can fall between them, so receiveTick checks
    // the generation again for each.
    for (const RemoteWatchTick& tick : parser.feed(chunk)) receiveTick(tick, generation);
    std::lock_guard watching(watching_);
    // Logged only when the count has grown, and as the total: 3 bad lines and later 2 more log
    // first 3, then 5.
    if (parser.malformedLines() > reportedMalformed_) {
        reportedMalformed_ = parser.malformedLines();
        Log::remote.error("mirror {}: {} lines of the watch channel did not read", machine_.rawValue(), reportedMalformed_);
    }
    return true;
}

// watching_ is held to the end, so ticks and the last part of refreshNow are applied one after
// another, while lock_ is taken for short steps only.
void Mirror::receiveTick(const RemoteWatchTick& tick, std::uint64_t generation) {
    std::lock_guard watching(watching_);
    {
        std::lock_guard guard(lock_);
        if (generation != channelGeneration_) return;
    }
    const ContinuousClock::Instant now = clock_->now();
    const RemoteWatchUpdate update = watch_.apply(tick, now);
    projectFiles_->receive(update);
    // A tick that changed nothing reuses the tables built before. The reference taken below stays
    // valid because cachedTables_ is replaced under watching_.
    if (!cachedTables_ || !update.changed.empty() || !update.removed.empty() || update.droppedOverlay) {
        cachedTables_ = watch_.tables();
    }
    const RemoteWatchTables& tables = *cachedTables_;
    // An incomplete process list says nothing about which processes ended, so it reaches neither
    // the snapshot's record nor the hosting cast. The tick's files are still received below.
    if (tick.processesAreComplete()) {
        snapshot_->record(tables, now, tickInterval());
        hostingCast_->send(hostingTickOf(tables));
        std::lock_guard guard(lock_);
        // Reset here and not when a channel opens: one that opens and dies before such a tick
        // keeps lengthening the back-off.
        channelFailures_ = 0;
    } else {
        snapshot_->noteIncompleteTick();
    }
    resumeHaltedSync(tick);
    receive(tick, listedOf(tables), update.isAuthoritative);
    if (!tick.processesAreComplete()) return;

    std::optional<MirrorSession> session;
    {
        std::lock_guard guard(lock_);
        session = session_;
    }
    pace_.noteTick(WatchChannel::agentsAreLive(tables, WatchChannel::codexLockFolders(session)));
    const std::optional<Duration> running = channelInterval();
    if (running && *running == pace_.wanted()) return;
    // A pace change already on its way reads the newest pace itself.
    if (paceTask_ && !paceTask_->isFinished()) return;
    // keepPace needs a task of its own: it takes watching_, which is held here, and it stops the
    // channel whose task is running this very method.
    std::optional<Task> finished = std::move(paceTask_);
    paceTask_.emplace(Task::unparented(
        [weak = weak_from_this()] {
            if (auto mirror = weak.lock()) mirror->keepPace();
        },
        "watch pace"));
}

// A halted sync goes on after a complete tick, once the back-off since the halt has passed;
// without a recorded time of halt it goes on at once.
void Mirror::resumeHaltedSync(const RemoteWatchTick& tick) {
    if (!tick.isComplete) return;
    {
        std::lock_guard guard(lock_);
        if (!syncHalted_ || !session_) return;
        // Failures beyond the list stay at its last entry: with three delays and five failures the
        // step is 2. For an empty list the subtraction wraps round, but the step is then not used.
        const std::size_t step = std::min(tuning_.channelRetry.size() - 1, channelFailures_);
        const Duration backOff = tuning_.channelRetry.empty() ? emptyRetryDelay : tuning_.channelRetry[step];
        if (haltedAt_ && clock_->now() - *haltedAt_ < backOff) return;
        syncHalted_ = false;
        haltedAt_.reset();
        retryBudget_.reset();
    }
    Log::remote.notice("mirror {}: the machine answers again; the sync goes on", machine_.rawValue());
    scheduleSync();
}

// Reads the wanted pace afresh, since it may have changed since the task was made, and does
// nothing once the channel is stopped. Both locks are released before stopChannel, which waits for
// a task that may need them.
void Mirror::keepPace() {
    Duration wanted{};
    {
        std::lock_guard watching(watching_);
        wanted = pace_.wanted();
    }
    {
        std::lock_guard guard(lock_);
        if (!session_ || !channelInterval_ || *channelInterval_ == wanted) return;
    }
    Log::remote.info("mirror {}: the watch channel ticks every {:f} s now", machine_.rawValue(), secondsOf(wanted));
    stopChannel();
    startChannel();
}

// Both callers hold lock_. No interval counts as not fast.
void Mirror::setChannelInterval(std::optional<Duration> interval) {
    channelInterval_ = interval;
    projectFiles_->setChannelTicksFast(interval && *interval <= pace_.fast);
}

// Any number of calls share one running task: a call during its run only asks for another turn,
// which reads the newest state of the subscriptions.
void Mirror::projectWatchChanged() {
    std::lock_guard guard(lock_);
    if (filesPaceRunning_) {
        filesPaceAgain_ = true;
        return;
    }
    // Ended, or about to: it is let go.
    if (filesPaceTask_) filesPaceTask_->cancelAndDetach();
    filesPaceRunning_ = true;
    filesPaceAgain_ = false;
    // Called from whatever thread ended or began a subscription (the interface thread among
    // them): restarting the channel at another pace waits, so it happens on a task of its own.
    filesPaceTask_.emplace(Task::unparented(
        [weak = weak_from_this()] {
            for (;;) {
                const auto mirror = weak.lock();
                if (!mirror || Task::isCancelled()) return;
                const bool wanted = mirror->projectFiles_->keepsFastTick();
                bool changed = false;
                {
                    std::lock_guard watching(mirror->watching_);
                    changed = mirror->pace_.watchesFiles != wanted;
                    mirror->pace_.watchesFiles = wanted;
                }
                // Called after watching_ is released, because keepPace takes it too.
                if (changed) mirror->keepPace();
                // Looking for another request and giving up the running flag happen under one
                // lock. A call arriving now either is seen here or finds the flag down and starts
                // a new task; none is lost.
                std::lock_guard guard(mirror->lock_);
                if (!mirror->filesPaceAgain_) {
                    mirror->filesPaceRunning_ = false;
                    return;
                }
                mirror->filesPaceAgain_ = false;
            }
        },
        "project watch pace"));
}

// Must be called with neither watching_ nor lock_ held, since it ends by waiting for the tasks.
// They are moved out under lock_ and cancelled after it is released.
void Mirror::stopChannel() {
    std::optional<Task> reopen;
    std::optional<Task> task;
    std::shared_ptr<RemoteChannel> channel;
    {
        std::lock_guard guard(lock_);
        ++channelGeneration_;
        reopen = std::move(reopenTask_);
        // An optional that was moved from still holds a value, so it needs the reset to read as
        // empty.
        reopenTask_.reset();
        task = std::move(channelTask_);
        channelTask_.reset();
        channel = std::move(channel_);
        channel_.reset();
        setChannelInterval(std::nullopt);
    }
    if (reopen) reopen->cancel();
    if (task) task->cancel();
    if (channel) channel->close();
    // Leaving scope waits for both, so nothing reads or sleeps for a stopped channel (a task
    // stopping its own channel lets its thread finish by itself).
}

// Called on the task of the channel that was lost. The generation is not raised here: the
// reopening carries it, and a start or stop in the meantime makes it stale.
void Mirror::channelEnded(std::uint64_t generation, const std::optional<RemoteError>& error) {
    std::optional<Task> ended;
    std::optional<Task> pending;
    {
        std::lock_guard guard(lock_);
        if (generation != channelGeneration_ || !session_) return;
        channel_.reset();
        ended = std::move(channelTask_);
        channelTask_.reset();
        // From the end, not from when the task gets to run, nor from after the end was told:
        // whoever reads the log line may already be moving the clock on.
        const ContinuousClock::Instant endedAt = clock_->now();
        Log::remote.notice("mirror {}: watch channel ended: {}", machine_.rawValue(),
                           Private{error ? std::string(error->what()) : std::string("closed")});
        // The delay is chosen before the failure is counted, so the first loss waits the first
        // entry. With three entries, four losses in a row use entries 0, 1, 2 and 2.
        const Duration delay = tuning_.channelRetry.empty()
                                   ? emptyRetryDelay
                                   : tuning_.channelRetry[std::min(tuning_.channelRetry.size() - 1, channelFailures_)];
        ++channelFailures_;
        pending = std::move(reopenTask_);
        const std::uint64_t session = sessionGeneration_;
        const auto clock = clock_;
        const ContinuousClock::Instant deadline = endedAt + delay;
        reopenTask_.emplace(Task::unparented(
            [weak = weak_from_this(), clock, deadline, session, generation] {
                try {
                    clock->sleepUntil(deadline);
                } catch (...) {
                    return;
                }
                if (Task::isCancelled()) return;
                if (auto mirror = weak.lock()) mirror->startChannel(std::pair{session, generation});
            },
            "watch reopen"));
    }
    // Fired after lock_ is released, so that what it sets off may take the lock.
    endings_->fire();
    if (pending) pending->cancelAndDetach();
    // `ended` is the calling task itself, or one that has finished: it is let go.
    if (ended) ended->cancelAndDetach();
}

// Runs the script once beside any open channel and waits for its result, holding no lock
// meanwhile. Throws RemoteError when there is no session, the script is refused or the read is
// incomplete.
void Mirror::refreshNow() {
    std::optional<MirrorSession> session;
    Duration interval{};
    {
        std::lock_guard watching(watching_);
        std::lock_guard guard(lock_);
        if (!session_) throw RemoteError::notConnected();
        session = session_;
        interval = channelInterval_.value_or(pace_.wanted());
    }
    std::optional<WatchChannelScript> script;
    try {
        script = WatchChannelScript::make(WatchChannel::parameters(*session, interval, 0), true,
                                          RemoteToken::make("KESTROW_WATCH_"));
    } catch (const WatchChannelScript::Refusal& refusal) {
        throw RemoteError::refused(refusal.what());
    } catch (const WatchChannel::Refusal& refusal) {
        throw RemoteError::refused(refusal.what());
    }
    const RemoteRunResult result = session->remote->run(script->script, tuning_.onceTimeout, onceOutputLimit);
    RemoteWatchRecordParser parser = WatchChannel::parser(*script);
    const std::vector<RemoteWatchTick> ticks = parser.feed(result.output);
    std::lock_guard watching(watching_);
    const ContinuousClock::Instant now = clock_->now();
    // Only the first tick counts. Without one, or when it cannot be applied, this throws before
    // the cached tables, the listings or the snapshot are touched.
    if (ticks.empty() || !watch_.applyOnce(ticks.front(), now)) {
        throw RemoteError::unreadable("the computer's one-tick read was incomplete");
    }
    const RemoteWatchTables tables = watch_.tables();
    cachedTables_ = tables;
    // Unlike receive, this only adds and updates: a file missing from the read is not removed
    // here.
    for (const auto& [path, stat] : tables.files) {
        noteListing(path, MirrorState::Stat{stat.inode, stat.size, static_cast<double>(stat.modified)});
    }
    snapshot_->record(tables, now, interval);
}

}  // namespace kestrow
