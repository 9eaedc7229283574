#include "KestrowModel/TierActivity.h"

#include "KestrowModel/ListTier.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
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

std::vector<std::size_t> TierActivity::firstRecent(const SessionStore& store, const std::vector<Listed>& listed,
                                                   std::size_t wanted, const DayCalendar& calendar) {
    std::vector<std::size_t> recent;
    if (wanted == 0 || listed.empty()) return recent;
    const auto isRecent = [&](std::size_t at, const ListActivity& activity, const WorkingDays& days) {
        const SessionSummary& summary = *listed[at].summary;
        auto entry = activity.threads.find(summary.activityThread());
        const std::optional<ThreadActivity> thread =
            entry == activity.threads.end() ? std::nullopt : std::optional(entry->second);
        return ListTierRule::tier(summary, thread, days, listed[at].isLive, calendar) == ListTier::recent;
    };
    const auto* byThread = dynamic_cast<const ThreadActivityStore*>(&store);
    if (byThread == nullptr) {
        // A store that reads only the whole activity is read once.
        const ListActivity activity = store.listActivity();
        const WorkingDays days(activity.promptTimes, calendar);
        for (std::size_t at = 0; at < listed.size() && recent.size() < wanted; ++at) {
            if (isRecent(at, activity, days)) recent.push_back(at);
        }
        return recent;
    }

    constexpr int workingDays = std::max(ListTierRule::recentWorkingDays, ListTierRule::returnedWorkingDays);
    const WorkingDays days(byThread->listActivity({}, workingDays, calendar).promptTimes, calendar);
    const std::optional<Date> recentSince = days.start(ListTierRule::recentWorkingDays);
    const std::optional<Date> returnedSince = days.start(ListTierRule::returnedWorkingDays);
    std::size_t first = 0;
    std::size_t page = wanted;
    while (recent.size() < wanted && first < listed.size()) {
        const std::size_t end = std::min(listed.size(), first + page);
        ListActivity activity;
        // Without a prompt on record no thread has activity, and the rule keeps every session.
        if (recentSince && returnedSince) {
            std::vector<ActivityThread> threads;
            for (std::size_t at = first; at < end; ++at) {
                const SessionSummary& summary = *listed[at].summary;
                if (!listed[at].isLive && !summary.isPinned) threads.push_back(summary.activityThread());
            }
            // The last prompt alone tiers a thread prompted since the recent cut-off, or before
            // the oldest day the rule counts: whether the person came back to it is read only
            // for the threads between, whose prompts are read whole.
            std::vector<ActivityThread> between;
            for (auto& [thread, last] : threads.empty() ? std::unordered_map<ActivityThread, Date>{}
                                                        : byThread->lastPrompts(threads)) {
                const Date day = calendar.startOfDay(last);
                if (day < *recentSince && day >= *returnedSince) between.push_back(thread);
                activity.threads.insert_or_assign(thread, ThreadActivity{last, false});
            }
            if (!between.empty()) {
                for (auto& [thread, whole] : byThread->listActivity(between, 0, calendar).threads) {
                    activity.threads.insert_or_assign(thread, whole);
                }
            }
        }
        for (std::size_t at = first; at < end && recent.size() < wanted; ++at) {
            if (isRecent(at, activity, days)) recent.push_back(at);
        }
        first = end;
        page *= 2;
    }
    return recent;
}

}  // namespace kestrow
