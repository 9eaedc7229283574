#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/ListActivity.h"

#include <unordered_map>
#include <vector>

namespace kestrow {

// The prompt activity of chosen conversations alone, for a caller that tiers a few sessions:
// its reads grow with those conversations' prompts and the days asked for, not with every
// prompt on record.
class ThreadActivityStore {
public:
    virtual ~ThreadActivityStore() = default;

    // What `SessionStore::listActivity` gives for `threads` (a thread without prompts is absent),
    // and of its quarter hours one on each of the `workingDays` newest days with prompts in
    // `calendar`, newest first: a `WorkingDays` made from them in that calendar starts its n-th
    // newest day where one made from the whole listing does, for every n up to `workingDays`.
    virtual ListActivity listActivity(const std::vector<ActivityThread>& threads, int workingDays,
                                      const DayCalendar& calendar) const = 0;
    // The threads with a prompt `SessionStore::listActivity` counts at or after `since`, each
    // once, at most `limit` of them: every other thread's last prompt is
    // older, or it has none.
    virtual std::vector<ActivityThread> threadsPromptedSince(Date since, int limit) const = 0;
    // When each of `threads` was last prompted, as `SessionStore::listActivity` gives it (a
    // thread without prompts is absent), without whether the person came back to it: each
    // thread's prompts are read for their greatest time alone, none sorted.
    virtual std::unordered_map<ActivityThread, Date> lastPrompts(const std::vector<ActivityThread>& threads) const = 0;
};

}  // namespace kestrow
