/*
 * Keeps contents, a map from session key to an excerpt or a note that the transcript is not copied
 * yet, up to date while viewers are registered. start and stop count the viewers and run one loop,
 * which takes its sources from the first active viewer and makes a pass over them, then sleeps for
 * the interval. A pass asks due about each session, awaits the file check and the read, and notes
 * the result in lastRead_ or failures_, from which due decides the next time. The model may go
 * away during an await, so the pass checks for that before it touches members again.
 */
#include "KestrowUI/Overview/SessionOverviewModel.h"

#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/MirrorError.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <algorithm>
#include <chrono>

namespace kestrow {

namespace {

constexpr Duration longestRetry = std::chrono::seconds(60);
// A live session's file is looked at this often, whatever the loop's interval.
constexpr Duration liveRecheck = std::chrono::seconds(6);

// The wait doubles with each failure in a row: from an interval of 2 s it goes 2, 4, 8, 16, 32,
// and the sixth would be 64 but is cut to 60. The loop ends at the cap, so a long run of failures
// cannot overflow the duration.
Duration retryDelay(Duration interval, int failures) {
    Duration delay = interval;
    for (int i = 1; i < failures && delay < longestRetry; ++i) delay *= 2;
    return std::min(delay, longestRetry);
}

}  // namespace

std::shared_ptr<SessionOverviewModel> SessionOverviewModel::make(std::shared_ptr<const TranscriptReader> reader,
                                                                 std::shared_ptr<const WallClock> clock,
                                                                 std::shared_ptr<AwaitableClock> timers) {
    ReadTurns readTurns;
    Look look;
    // Without a reader both functions stay empty: files are not looked at, and read settles with
    // no content.
    if (reader) {
        readTurns = [reader](SessionKey key, int limit, std::stop_token stop) -> QCoro::Task<ConversationTurns> {
            // The work holds its own copies of the reader and the key, so it does not depend on
            // the model while it runs in the background.
            auto turns = [reader, key, limit] { return reader->turns(key, limit); };
            co_return co_await inBackground(stop, turns);
        };
        look = [reader](SessionKey key, std::stop_token stop) -> QCoro::Task<std::optional<FileMetadata>> {
            auto metadata = [reader, key] { return reader->metadata(key); };
            co_return co_await inBackground(stop, metadata);
        };
    }
    return make(std::move(readTurns), std::move(look), std::chrono::seconds(2), std::move(clock), std::move(timers));
}

std::shared_ptr<SessionOverviewModel> SessionOverviewModel::make(ReadTurns readTurns, Look look, Duration interval,
                                                                 std::shared_ptr<const WallClock> clock,
                                                                 std::shared_ptr<AwaitableClock> timers) {
    // Owned by a shared_ptr from the beginning, because start hands weak_from_this to the loop and
    // that would be empty otherwise.
    return std::shared_ptr<SessionOverviewModel>(new SessionOverviewModel(std::move(readTurns), std::move(look), interval,
                                                                          std::move(clock), std::move(timers)));
}

SessionOverviewModel::SessionOverviewModel(ReadTurns readTurns, Look look, Duration interval,
                                           std::shared_ptr<const WallClock> clock, std::shared_ptr<AwaitableClock> timers)
    : readTurns_(std::move(readTurns)),
      look_(std::move(look)),
      interval_(interval),
      clock_(std::move(clock)),
      timers_(std::move(timers)) {}

// Starts and stops are counted for each viewer, so every start needs its own stop. A repeated
// start keeps the callbacks of the first and drops the new ones.
void SessionOverviewModel::start(const void* viewer, std::function<Sources()> sources,
                                 std::function<bool(const SessionKey&)> isListed, std::function<bool()> isActive) {
    auto found = std::find_if(viewers_.begin(), viewers_.end(), [&](const Viewer& v) { return v.identity == viewer; });
    if (found != viewers_.end()) {
        ++found->count;
    } else {
        viewers_.push_back({viewer, 1, std::move(sources), std::move(isListed), std::move(isActive)});
    }
    if (loop_.isFinished()) {
        // The loop gets a weak pointer and copies of the timers and interval, so it can sleep
        // without keeping the model alive.
        loop_ = UITask([model = weak_from_this(), timers = timers_, interval = interval_](std::stop_token stop) {
            return runLoop(model, timers, interval, stop);
        }, "session overview");
    }
}

void SessionOverviewModel::stop(const void* viewer) {
    auto found = std::find_if(viewers_.begin(), viewers_.end(), [&](const Viewer& v) { return v.identity == viewer; });
    if (found == viewers_.end()) return;
    if (found->count < 2) {
        viewers_.erase(found);
    } else {
        --found->count;
    }
    if (viewers_.empty()) loop_ = UITask();
}

// Viewers are asked in the order they registered, and one without an isActive callback does not
// count as active. The pointer holds only until viewers_ changes, so runLoop copies the callbacks
// out before it awaits.
const SessionOverviewModel::Viewer* SessionOverviewModel::firstActiveViewer() const {
    for (const Viewer& viewer : viewers_) {
        if (viewer.isActive && viewer.isActive()) return &viewer;
    }
    return nullptr;
}

QCoro::Task<> SessionOverviewModel::runLoop(std::weak_ptr<SessionOverviewModel> model,
                                            std::shared_ptr<AwaitableClock> timers, Duration interval,
                                            std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::function<Sources()> sources;
        std::function<bool(const SessionKey&)> isListed;
        {
            auto self = model.lock();
            if (!self) co_return;
            if (const Viewer* viewer = self->firstActiveViewer()) {
                sources = viewer->sources;
                isListed = viewer->isListed;
            }
        }
        // With no active viewer the loop only sleeps and asks again, so it takes up work by itself
        // once one becomes active.
        if (sources) {
            auto self = model.lock();
            if (!self) co_return;
            // A task starts running on the call, so the pass has set up its guard while self still
            // holds the model.
            QCoro::Task<> pass = self->pass(std::move(sources), std::move(isListed), stop);
            self.reset();  // the pass guards the model itself; the loop must not keep it
            co_await std::move(pass);
        }
        if (stop.stop_requested() || model.expired()) co_return;
        // The sleep begins after the pass has ended, so two passes of this loop do not overlap.
        co_await timers->sleep(interval, stop);
    }
}

// Makes a single pass with a fixed set of sources and a token that cannot be stopped. due still
// decides, so a session that is settled or waiting for its retry is not read again.
QCoro::Task<> SessionOverviewModel::refresh(Sources sources) {
    std::function<Sources()> given = [sources] { return sources; };
    QCoro::Task<> running = pass(std::move(given), {}, std::stop_token());
    co_await std::move(running);
}

// A session that is listed again later starts afresh, with no old read or failure held against it.
// contents is modified only when something has to go.
void SessionOverviewModel::forgetUnlisted(const Sources& sources) {
    std::erase_if(lastRead_, [&](const auto& entry) { return !sources.contains(entry.first); });
    std::erase_if(failures_, [&](const auto& entry) { return !sources.contains(entry.first); });
    if (std::any_of(contents.get().begin(), contents.get().end(),
                    [&](const auto& entry) { return !sources.contains(entry.first); })) {
        contents.modify([&](Contents& all) {
            std::erase_if(all, [&](const auto& entry) { return !sources.contains(entry.first); });
        });
    }
}

QCoro::Task<> SessionOverviewModel::pass(std::function<Sources()> sourcesOf,
                                         std::function<bool(const SessionKey&)> isListed, std::stop_token stop) {
    auto guard = guardOwner(this);
    const Sources sources = sourcesOf();
    forgetUnlisted(sources);
    // One moment serves the whole pass, however long its reads take.
    const Date now = clock_->now();
    std::vector<SessionKey> keys;
    keys.reserve(sources.size());
    for (const auto& [key, source] : sources) keys.push_back(key);
    // Sorted so that the reading order does not depend on how the map happens to store its keys.
    std::sort(keys.begin(), keys.end());

    for (const SessionKey& key : keys) {
        const Source& source = sources.at(key);
        const Due verdict = due(key, source, now);
        if (verdict == Due::notDue) continue;

        // Looked at before the read, not after. If the file grows in between, the older metadata
        // is what gets stored, so the next check sees a difference and reads again; the other
        // order could miss that change.
        std::optional<FileMetadata> file;
        if (look_) {
            try {
                auto looking = look_(source.transcript, stop);
                file = co_await std::move(looking);
            } catch (const CancellationError&) {
                co_return;
            } catch (...) {
                // A failed look only loses the shortcut for unchanged files, and the read goes
                // ahead.
                file.reset();
            }
            if (guard.gone() || stop.stop_requested()) co_return;
        }
        if (verdict == Due::ifFileChanged && file) {
            if (auto settled = lastRead_.find(key); settled != lastRead_.end() && settled->second.file == file) {
                // Counts as a fresh check, so the next look waits for liveRecheck again.
                settled->second.at = now;
                continue;
            }
        }

        std::optional<Content> kept;
        if (auto shown = contents.get().find(key); shown != contents.get().end()) kept = shown->second;
        auto reading = read(source, std::move(kept), stop);
        Read result = co_await std::move(reading);
        if (guard.gone() || stop.stop_requested()) co_return;
        // The session may have left the list during the read, and storing the result would bring
        // back an entry that forgetUnlisted had dropped. The loop asks the viewer's isListed;
        // refresh passes none, so its own sources are asked.
        const bool stillWanted = isListed ? isListed(key) : sourcesOf().contains(key);
        if (!stillWanted) continue;

        switch (result.outcome) {
        case Outcome::settled:
            lastRead_.insert_or_assign(key, Settled{source, now, file});
            failures_.erase(key);
            break;
        case Outcome::failed: {
            auto failed = failures_.find(key);
            // Failures add up only for an equal source; once the source has changed, the count
            // starts again at 1.
            const int before = failed != failures_.end() && failed->second.source == source ? failed->second.count : 0;
            failures_.insert_or_assign(key, Failure{source, before + 1, now});
            break;
        }
        // Nothing is noted, so the session stays due and the next pass tries it again.
        case Outcome::waiting:
            break;
        }
        if (result.content) {
            auto shown = contents.get().find(key);
            // Equal content is not written again, so contents is modified only for a real
            // difference.
            if (shown == contents.get().end() || !(shown->second == *result.content)) {
                contents.modify([&](Contents& all) { all.insert_or_assign(key, *result.content); });
            }
        }
    }
}

// A failure is looked at first, so its retry delay holds even where an older read had settled. A
// source that differs from the noted one is read at once. A settled session is checked again only
// while it is live and its activity is unknown or working: settled at 0 s with passes every 2 s,
// it is left alone at 2 and 4 and checked at 6.
SessionOverviewModel::Due SessionOverviewModel::due(const SessionKey& key, const Source& source, Date now) const {
    if (auto failed = failures_.find(key); failed != failures_.end() && failed->second.source == source) {
        return now - failed->second.at >= retryDelay(interval_, failed->second.count) ? Due::readNow : Due::notDue;
    }
    auto settled = lastRead_.find(key);
    if (settled == lastRead_.end() || !(settled->second.source == source)) return Due::readNow;
    if (!source.isLive) return Due::notDue;
    if (source.activity && source.activity->state != SessionState::working) return Due::notDue;
    return now - settled->second.at >= liveRecheck ? Due::ifFileChanged : Due::notDue;
}

// The parameters are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<SessionOverviewModel::Read> SessionOverviewModel::read(Source source, std::optional<Content> kept,
                                                                  std::stop_token stop) {
    if (!readTurns_) co_return Read{std::nullopt, Outcome::settled};
    try {
        auto reading = readTurns_(source.transcript, turnsRead, stop);
        ConversationTurns turns = co_await std::move(reading);
        co_return Read{Content(OverviewExcerpt::fromTurns(turns)), Outcome::settled};
    } catch (const CancellationError&) {
        // Passed on so that a cancelled read is not noted as a failure and does not lengthen the
        // retry delay.
        throw;
    } catch (const MirrorError& error) {
        auto machine = source.transcript.machine();
        if (error.kind() == MirrorError::Kind::pending && machine) {
            // An excerpt already shown is worth more than the note, so it stays while the copy is
            // pending.
            if (kept && std::holds_alternative<OverviewExcerpt>(*kept)) co_return Read{std::nullopt, Outcome::waiting};
            co_return Read{Content(NotCopiedYet{*machine}), Outcome::waiting};
        }
    } catch (...) {
    }
    // Other errors end here, as does a pending one whose transcript names no machine. The result
    // has no content, so what is shown stays as it was.
    co_return Read{std::nullopt, Outcome::failed};
}

}  // namespace kestrow
