#include "KestrowModel/TierActivity.h"

#include "KestrowModel/ListTier.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/ThreadActivityStore.h"

#include <algorithm>
#include <unordered_set>

namespace kestrow {

ListActivity TierActivity::read(const SessionStore& store, const std::vector<Judged>& judged,
                                const DayCalendar& calendar, std::size_t limit) {
    const auto* byThread = dynamic_cast<const ThreadActivityStore*>(&store);
    if (byThread == nullptr) return store.listActivity();
    constexpr int workingDays = std::max(ListTierRule::recentWorkingDays, ListTierRule::returnedWorkingDays);
    std::vector<ActivityThread> threads;
    std::unordered_set<ActivityThread> seen;
    for (const Judged& session : judged) {
        if (seen.insert(session.thread).second) threads.push_back(session.thread);
    }
    if (threads.size() <= limit) return byThread->listActivity(threads, workingDays, calendar);

    // Too many to name: the rule tells apart only threads prompted since the oldest working day
    // it counts, and, among sessions recent by their last activity, those with prompts from
    // those without. Every other session folds with any activity or none.
    ListActivity activity = byThread->listActivity({}, workingDays, calendar);
    const WorkingDays days(activity.promptTimes, calendar);
    const std::optional<Date> returnedSince = days.start(ListTierRule::returnedWorkingDays);
    const std::optional<Date> recentSince = days.start(ListTierRule::recentWorkingDays);
    // Without a prompt on record no thread has activity.
    if (!returnedSince || !recentSince) return activity;
    const std::vector<ActivityThread> prompted =
        byThread->threadsPromptedSince(*returnedSince, static_cast<int>(limit) + 1);
    if (prompted.size() > limit) return store.listActivity();
    const std::unordered_set<ActivityThread> lately(prompted.begin(), prompted.end());
    threads.clear();
    seen.clear();
    for (const Judged& session : judged) {
        const bool tells = lately.contains(session.thread) || calendar.startOfDay(session.lastActivityAt) >= *recentSince;
        if (tells && seen.insert(session.thread).second) threads.push_back(session.thread);
    }
    if (threads.size() > limit) return store.listActivity();
    activity.threads = byThread->listActivity(threads, 0, calendar).threads;
    return activity;
}

}  // namespace kestrow
