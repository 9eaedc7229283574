#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/ListActivity.h"

#include <cstddef>
#include <vector>

namespace kestrow {

class SessionStore;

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
};

}  // namespace kestrow
