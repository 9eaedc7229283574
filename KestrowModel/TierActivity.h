#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/ListActivity.h"

#include <cstddef>
#include <vector>

namespace kestrow {

class SessionStore;
struct SessionSummary;

// The prompt activity that tiers chosen sessions as the whole activity would, read for their
// threads alone where the store can (ThreadActivityStore), so that a listing of a few places'
// sessions does not read every prompt on record.
struct TierActivity {
    // A session whose tier may fold it (a pinned one never folds): its thread and last activity.
    struct Judged {
        ActivityThread thread;
        Date lastActivityAt{};
    };

    // More threads than this are never asked for by name: past it the read asks the store which
    // threads had prompts lately, and when that is still more, reads the whole activity.
    static constexpr std::size_t namedLimit = 500;

    // For every session of `judged`, `ListTierRule::tier` with the result gives what it gives
    // with `store.listActivity()`; its quarter hours start the same working days, up to the
    // oldest the rule counts.
    static ListActivity read(const SessionStore& store, const std::vector<Judged>& judged,
                             const DayCalendar& calendar, std::size_t limit = namedLimit);

    // A listed session to tier, and whether it runs (which keeps it recent).
    struct Listed {
        const SessionSummary* summary = nullptr;
        bool isLive = false;
    };

    // The positions in `listed` (newest first) of its first `wanted` sessions that
    // `ListTierRule::tier` puts in recent with `store.listActivity()`, in order. Where the store
    // can, the sessions are read for a page at a time, each page twice the last, until enough
    // are recent; a page's threads for their last prompts alone, and only those whose last
    // prompt leaves the tier to whether the person came back to them for their whole activity.
    static std::vector<std::size_t> firstRecent(const SessionStore& store, const std::vector<Listed>& listed,
                                                std::size_t wanted, const DayCalendar& calendar);
};

}  // namespace kestrow
