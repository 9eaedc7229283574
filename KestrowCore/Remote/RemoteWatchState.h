#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Remote/RemoteWatchTables.h"
#include "KestrowCore/Remote/RemoteWatchTick.h"
#include "KestrowCore/Remote/RemoteWatchUpdate.h"
#include "KestrowCore/Remote/RemoteWatchedFolder.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kestrow {

// What one machine's watch channel has said so far, tick by tick: the current value of every
// key, when the channel last answered completely, whether a full listing can be trusted, and the
// watched folders and files. A one-shot run laid over it stands in for the channel until the
// channel answers completely itself. A plain value: its owner serialises every call.
class RemoteWatchState {
public:
    using Items = std::map<RemoteWatchSection, std::map<std::string, std::string>>;
    using Instant = ContinuousClock::Instant;

    // A new channel begins: everything it said goes, the one-shot stand-in stays.
    void startChannel();
    RemoteWatchUpdate apply(const RemoteWatchTick& tick, Instant at);
    // The one tick of a one-shot run; false (and nothing changes) when its process or register
    // sections did not finish.
    bool applyOnce(const RemoteWatchTick& tick, Instant at);

    // The items with the one-shot stand-in laid over them, as the tables are built from.
    Items currentItems() const;
    RemoteWatchTables tables() const;

    // Ticks since the channel last answered completely, by number or by elapsed intervals,
    // whichever is more; none before such a tick. `interval` must be positive.
    std::optional<std::int64_t> ageInTicks(Instant at, Duration interval) const;
    bool isAnswerable(Instant at, Duration interval) const;

    const Items& items() const { return items_; }
    std::optional<std::int64_t> lastTick() const { return lastTick_; }
    std::optional<Instant> lastCompleteAt() const { return lastCompleteAt_; }
    bool hasListedInFull() const { return hasListedInFull_; }
    const std::map<std::string, RemoteWatchedFolder>& watchedFolders() const { return watchedFolders_; }
    const std::map<std::string, RemoteWatchedStat>& watchedFiles() const { return watchedFiles_; }

    // Whole intervals from `from` to `to`, truncated toward zero.
    static std::int64_t intervalsBetween(Instant from, Instant to, Duration interval);

private:
    struct Overlay {
        Items items{};
        Instant at{};
    };

    RemoteWatchedUpdate applyWatched(const RemoteWatchTick& tick, const RemoteWatchedTick& watched, bool firstOfChannel);

    Items items_{};
    std::optional<std::int64_t> lastTick_{};
    std::optional<std::int64_t> lastCompleteTick_{};
    std::optional<Instant> lastCompleteAt_{};
    bool hasListedInFull_ = false;
    std::map<std::string, RemoteWatchedFolder> watchedFolders_{};
    std::map<std::string, RemoteWatchedStat> watchedFiles_{};
    std::optional<Overlay> overlay_{};
};

}  // namespace kestrow
