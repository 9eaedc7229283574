#include "KestrowCore/Mirror/Mirror.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Mirror/MirrorNeed.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Remote/RemoteFetchStream.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <span>

namespace kestrow {

namespace {

constexpr std::size_t keptSamples = 6;
constexpr std::int64_t leastSample = 262'144;

}  // namespace

void Mirror::scheduleSync() {
    std::unique_lock lock(lock_);
    if (!session_ || syncHalted_) return;
    if (syncRunning_) {
        syncAgain_ = true;
        return;
    }
    const std::uint64_t token = ++syncToken_;
    const std::uint64_t generation = sessionGeneration_;
    syncRunning_ = true;
    std::optional<Task> finished = std::move(syncTask_);
    std::weak_ptr<Mirror> weak = weak_from_this();
    syncTask_.emplace(Task::unparented(
        [weak, token, generation] {
            if (auto mirror = weak.lock()) mirror->runSync(token, generation);
        },
        "mirror sync"));
    lock.unlock();
    // The loop that ran before has ended: letting it go never waits.
    if (finished) finished->cancelAndDetach();
}

void Mirror::stopSync() {
    std::optional<Task> task;
    {
        std::lock_guard guard(lock_);
        ++syncToken_;
        syncAgain_ = false;
        task = std::move(syncTask_);
        syncTask_.reset();
    }
    if (task && task->runsOnCallingThread()) {
        task->cancelAndDetach();
    } else if (task) {
        task->cancel();
        task->wait();
        // What the last batch brought is on disk and told before the sync counts as stopped.
        waitForPublish();
    }
    // The stopped loop no longer holds the current token, so it never says it ended: said here,
    // or every later ask (the next connect's among them) would find a sync "running" for good.
    std::lock_guard guard(lock_);
    syncRunning_ = false;
    syncEnded_.notify_all();
}

void Mirror::waitForPublish() {
    std::optional<Task> task;
    {
        std::lock_guard guard(lock_);
        task = std::move(publishTask_);
        publishTask_.reset();
    }
    if (task) task->wait();
}

void Mirror::waitForSync() {
    std::unique_lock lock(lock_);
    syncEnded_.wait(lock, [this] { return !syncRunning_; });
}

bool Mirror::isCurrent(std::uint64_t token, std::uint64_t generation) const {
    std::lock_guard guard(lock_);
    return token == syncToken_ && generation == sessionGeneration_ && !syncHalted_ && !Task::isCancelled();
}

void Mirror::runSync(std::uint64_t token, std::uint64_t generation) {
    struct Ended {
        Mirror& mirror;
        std::uint64_t token;
        ~Ended() {
            mirror.waitForPublish();
            std::lock_guard guard(mirror.lock_);
            if (mirror.syncToken_ == token) mirror.syncRunning_ = false;
            mirror.syncEnded_.notify_all();
        }
    } ended{*this, token};
    while (true) {
        {
            std::lock_guard guard(lock_);
            syncAgain_ = false;
        }
        while (isCurrent(token, generation) && syncBatch(generation) == BatchOutcome::again) {
        }
        waitForPublish();
        // A tick that asks again sees the sync running until this check: deciding to end and
        // ending are one step, or its ask would be lost.
        std::lock_guard guard(lock_);
        if (syncAgain_ && token == syncToken_ && generation == sessionGeneration_ && !syncHalted_) continue;
        if (syncToken_ == token) syncRunning_ = false;
        syncEnded_.notify_all();
        return;
    }
}

void Mirror::applyLocalNeeds() {
    const auto files = table_->read([](const MirrorState& state, const MirrorLayout&) { return state.files; });
    for (const auto& [path, entry] : files) {
        const MirrorNeed need = MirrorNeed::of(entry);
        const auto* continuing = std::get_if<MirrorNeed::ContinueIncoming>(&need.value);
        const auto* promoting = std::get_if<MirrorNeed::Promote>(&need.value);
        const bool keepsIncoming = (continuing && continuing->incoming.name == entry.incoming->name) ||
                                   (promoting && promoting->incoming.name == entry.incoming->name);
        if (entry.incoming && !keepsIncoming) writer_->dropIncoming(path);
        if (const auto* touch = std::get_if<MirrorNeed::Touch>(&need.value)) writer_->touch(path, touch->modified);
        if (promoting) writer_->promote(path);
        if (std::holds_alternative<MirrorNeed::CreateEmpty>(need.value)) writer_->createEmpty(path);
    }
}

void Mirror::finishChange() {
    settleFirstSync();
    std::set<std::string> paths = std::move(writer_->changedPaths);
    writer_->changedPaths.clear();
    // The file on disk accounts for every copy the indexer is told of.
    if (writer_->copiesChanged && !paths.empty()) save();
    // Copies change only once a tick or a batch has been taken in: what is announced is whole.
    announcer_->announce(paths, std::chrono::system_clock::now(), FileChangeFlags::whole);
    publishProgress();
}

void Mirror::finishChangeAside(std::unique_lock<std::recursive_mutex>& changing) {
    settleFirstSync();
    std::set<std::string> paths = std::move(writer_->changedPaths);
    writer_->changedPaths.clear();
    std::optional<std::pair<std::uint64_t, MirrorState>> taken;
    if (writer_->copiesChanged && !paths.empty()) {
        claimSave();
        taken.emplace(++saveSequence_, state());
    }
    // The last batch's announcements go first; what they wake may want changes_.
    changing.unlock();
    waitForPublish();
    std::lock_guard guard(lock_);
    publishTask_.emplace(Task::unparented(
        [weak = weak_from_this(), paths = std::move(paths), taken = std::move(taken)] {
            const auto mirror = weak.lock();
            if (!mirror) return;
            // The file on disk accounts for every copy the indexer is told of.
            if (taken) mirror->writeState(taken->first, taken->second);
            mirror->announcer_->announce(paths, std::chrono::system_clock::now(), FileChangeFlags::whole);
            mirror->publishProgress();
        },
        "mirror publish"));
}

void Mirror::noteRate(std::vector<MirrorRateSample>& samples, std::int64_t bytes, double seconds) {
    if (bytes < leastSample || seconds <= 0) return;
    std::lock_guard guard(lock_);
    samples.push_back({bytes, seconds});
    if (samples.size() > keptSamples) samples.erase(samples.begin());
}

Mirror::BatchOutcome Mirror::failed(const RemoteError& error, std::int64_t budget, const MirrorSession& session) {
    // The halt and its time are taken before it is told, so that whoever reads the line (and moves
    // the clock on, or a tick that comes next) finds the sync halted from then.
    const auto halt = [this] {
        {
            std::lock_guard guard(lock_);
            syncHalted_ = true;
            haltedAt_ = clock_->now();
        }
        Log::remote.notice("mirror {}: the machine did not answer; the sync waits for the next connect", machine_.rawValue());
        return BatchOutcome::stop;
    };
    switch (error.kind()) {
    case RemoteError::Kind::notConnected: {
        std::lock_guard guard(lock_);
        syncHalted_ = true;
        haltedAt_ = clock_->now();
        return BatchOutcome::stop;
    }
    case RemoteError::Kind::refused:
    case RemoteError::Kind::unreadable:
        Log::remote.error("mirror {}: a fetch failed: {}", machine_.rawValue(), Private{std::string(error.what())});
        return BatchOutcome::stop;
    case RemoteError::Kind::unreachable:
    case RemoteError::Kind::timedOut: break;
    }
    try {
        session.remote->run(RemoteScript::make("true", RemoteToken::make("KESTROW_")), tuning_.probeTimeout, 4096);
    } catch (const RemoteError&) {
        return halt();
    }
    if (budget <= tuning_.smallestRetry) return halt();
    const std::int64_t retry = std::max(budget / 2, tuning_.smallestRetry);
    {
        std::lock_guard guard(lock_);
        retryBudget_ = retry;
    }
    Log::remote.notice("mirror {}: a batch ran out of time; trying {} bytes", machine_.rawValue(), retry);
    return BatchOutcome::again;
}

Mirror::BatchOutcome Mirror::syncBatch(std::uint64_t generation) {
    std::optional<MirrorSession> session;
    std::vector<MirrorRateSample> rates;
    std::optional<std::int64_t> retry;
    bool viewer = false;
    FetchScript::Encoding encoding = FetchScript::Encoding::gzip;
    bool sampling = false;
    {
        std::lock_guard guard(lock_);
        if (!session_ || generation != sessionGeneration_) return BatchOutcome::stop;
        session = session_;
        rates = rates_;
        retry = retryBudget_;
        viewer = viewerAttached_;
        encoding = MirrorPlanner::encoding(tuning_, linkRates_, gzipRates_, plainRates_);
        sampling = MirrorPlanner::samplesCompression(encoding, gzipRates_, plainRates_);
        if (encoding != fetchEncoding_) {
            fetchEncoding_ = encoding;
            const auto megabytes = [](const std::vector<MirrorRateSample>& samples) {
                return MirrorPlanner::measuredRate(samples).value_or(0) / 1e6;
            };
            Log::remote.info("mirror {}: fetching {} (compressed {:.1f} MB/s, uncompressed {:.1f} MB/s)", machine_.rawValue(),
                             encoding == FetchScript::Encoding::plain ? "uncompressed" : "compressed", megabytes(gzipRates_),
                             megabytes(plainRates_));
        }
    }
    std::unique_lock changing(changes_);
    applyLocalNeeds();
    const std::int64_t budget = MirrorPlanner::batchBudget(tuning_, rates, retry, viewer, sampling);
    const auto [state, layout] = table_->read([](const MirrorState& state, const MirrorLayout& layout) {
        return std::pair{state, layout};
    });
    const MirrorPlanner::Plan plan =
        MirrorPlanner::plan(state, layout, budget, writer_->awaitingTick, table_->mirrorFolder(), SystemFileSystem());
    for (const auto& path : plan.unreadableCopies) writer_->forgetCopy(path);
    for (const auto& path : plan.unreadableIncoming) writer_->dropIncoming(path);
    {
        std::lock_guard guard(lock_);
        syncLeftWork_ = plan.leftWork || !plan.planned.empty();
    }
    finishChange();
    changing.unlock();
    if (plan.planned.empty()) return BatchOutcome::stop;

    const auto& report = session->report;
    if (!report.runtimeFolder) {
        Log::remote.error("mirror {}: no runtime folder there to stage a fetch in; nothing is copied", machine_.rawValue());
        std::lock_guard guard(lock_);
        syncHalted_ = true;
        haltedAt_ = clock_->now();
        return BatchOutcome::stop;
    }
    std::vector<RemoteFetchRequest> requests;
    for (const auto& planned : plan.planned) requests.push_back(planned.request);
    std::optional<FetchScript> script;
    try {
        script = FetchScript::make(requests, *report.runtimeFolder, report.stat, RemoteToken::make("KESTROW_FETCH_"), encoding);
    } catch (const FetchScript::Refusal& refusal) {
        if (refusal.kind() == FetchScript::Refusal::Kind::unknownStat) {
            Log::remote.error("mirror {}: the fetch could not be written: {}", machine_.rawValue(), Private{std::string(refusal.what())});
            std::lock_guard guard(lock_);
            syncHalted_ = true;
        haltedAt_ = clock_->now();
            return BatchOutcome::stop;
        }
        Log::remote.error("mirror {}: a file there cannot be fetched: {}", machine_.rawValue(), Private{std::string(refusal.what())});
        bool existed = false;
        for (const auto& request : requests) {
            const bool refused = request.path.find_first_of("\t\n\r") != std::string::npos || request.length < 1 || request.offset < 0;
            if (!refused) continue;
            existed = table_->update([&](MirrorState& state) {
                const auto found = state.files.find(request.path);
                if (found == state.files.end()) return false;
                found->second.failures = 3;
                found->second.awaitedByFirstSync = false;
                return true;
            });
            break;
        }
        return existed ? BatchOutcome::again : BatchOutcome::stop;
    }
    std::int64_t total = 0;
    // Each frame's header and trailer name its path: uncompressed, many small frames of long
    // paths could carry more of them than of bytes.
    std::int64_t framing = 0;
    for (const auto& request : requests) {
        total += request.length;
        framing += 2 * static_cast<std::int64_t>(request.path.size()) + 64;
    }
    Duration deadline = tuning_.minimumDeadline;
    if (const auto rate = MirrorPlanner::measuredRate(rates)) {
        const double share = std::clamp(tuning_.attachedShareOfLink > 0.05 ? tuning_.attachedShareOfLink : 0.05, 0.05, 1.0);
        deadline = std::max(deadline, seconds(static_cast<double>(total) * 3 / (share * *rate)));
    }
    const std::int64_t outputLimit = total + total / 8 + framing + 1'048'576;
    const auto runner = session->remote->leasing(RemoteChannelKind::fetch);
    const std::shared_ptr<OutputPace> pace = paceBatch();
    struct PaceEnd {
        Mirror& mirror;
        const std::shared_ptr<OutputPace>& pace;
        ~PaceEnd() { mirror.endBatchPace(pace); }
    } paceEnd{*this, pace};
    // Each frame is decoded and written as soon as it has arrived, while the rest is still on the
    // way (the fetch compresses its groups apart, so the first ones land early).
    RemoteFetchStream stream = RemoteFetchStream::afterStartMark({}, static_cast<std::size_t>(outputLimit), encoding);
    RemoteFetchCollector collector;
    std::int64_t carried = 0;
    std::int64_t received = 0;
    int applied = 0;
    bool broken = false;
    bool stale = false;
    const OutputSink reader = [&](std::span<const std::uint8_t> piece) {
        carried += static_cast<std::int64_t>(piece.size());
        std::vector<RemoteFetchChunk> arrived;
        try {
            arrived = collector.add(stream.feed(Bytes(piece.begin(), piece.end())));
        } catch (const RemoteFetchStream::Failure& failure) {
            Log::remote.notice("mirror {}: a fetch ended early: {}", machine_.rawValue(), failure.what());
            broken = true;
            return false;
        }
        if (arrived.empty()) return true;
        std::lock_guard landing(changes_);
        {
            std::lock_guard guard(lock_);
            if (generation != sessionGeneration_) {
                stale = true;
                return false;
            }
        }
        for (const RemoteFetchChunk& chunk : arrived) {
            received += static_cast<std::int64_t>(chunk.data.size());
            const auto planned = std::find_if(plan.planned.begin(), plan.planned.end(), [&](const MirrorPlanned& p) {
                return p.request.path == chunk.path && p.request.offset == chunk.offset;
            });
            if (planned != plan.planned.end() && writer_->apply(chunk, *planned)) ++applied;
        }
        return true;
    };
    RemoteRunResult result;
    try {
        result = runner->runStreaming(script->script, deadline, outputLimit, pace, reader);
    } catch (const RemoteError& error) {
        {
            std::lock_guard guard(lock_);
            if (generation != sessionGeneration_) return BatchOutcome::stop;
        }
        // What landed before the failure stays: every frame applied was whole.
        if (applied > 0) {
            changing.lock();
            finishChange();
            changing.unlock();
        }
        return failed(error, budget, *session);
    }
    {
        std::lock_guard guard(lock_);
        if (stale || generation != sessionGeneration_) return BatchOutcome::stop;
        retryBudget_.reset();
    }
    if (!broken) {
        try {
            stream.finish();
        } catch (const RemoteFetchStream::Failure& failure) {
            Log::remote.notice("mirror {}: a fetch ended early: {}", machine_.rawValue(), failure.what());
        }
    }
    changing.lock();
    noteRate(rates_, received, secondsOf(result.elapsed));
    noteRate(encoding == FetchScript::Encoding::gzip ? gzipRates_ : plainRates_, received, secondsOf(result.elapsed));
    noteBatchLink(pace, carried, result);
    // The next batch is planned and fetched while this one's state is saved and told.
    finishChangeAside(changing);
    return applied > 0 ? BatchOutcome::again : BatchOutcome::stop;
}

}  // namespace kestrow
