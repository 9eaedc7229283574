/*
 * Sorts sessions into recent and earlier by counting back over the days that had prompts. Prompt
 * times are first reduced to distinct day starts, and the tier rule then compares a session's own
 * day with the start of the third or seventh newest of them.
 */
#include "KestrowModel/ListTier.h"

#include <algorithm>
#include <functional>

namespace kestrow {

WorkingDays::WorkingDays(const std::vector<Date>& promptTimes, const DayCalendar& calendar) {
    days_.reserve(promptTimes.size());
    for (const auto& time : promptTimes) days_.push_back(calendar.startOfDay(time));
    std::sort(days_.begin(), days_.end(), std::greater<>());
    // unique drops only neighbouring duplicates, so it relies on the sort above.
    days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
}

std::optional<Date> WorkingDays::start(int ofNewest) const {
    if (ofNewest < 1 || days_.empty()) return std::nullopt;
    // With two days on record, asking for the third gives index 1, the oldest.
    const auto index = std::min(static_cast<std::size_t>(ofNewest), days_.size()) - 1;
    return days_[index];
}

namespace {

// No bound means no limit: without working days a session counts as recent.
bool onOrAfter(Date day, const std::optional<Date>& since) { return !since || day >= *since; }

}  // namespace

ListTier ListTierRule::tier(const SessionSummary& session, const std::optional<ThreadActivity>& activity,
                            const WorkingDays& days, bool isLive, const DayCalendar& calendar) {
    if (isLive || session.isPinned) return ListTier::recent;
    const auto recentSince = days.start(recentWorkingDays);
    if (!activity) {
        return onOrAfter(calendar.startOfDay(session.lastActivityAt), recentSince) ? ListTier::recent : ListTier::earlier;
    }
    const auto promptDay = calendar.startOfDay(activity->lastPrompt);
    if (onOrAfter(promptDay, recentSince)) return ListTier::recent;
    if (activity->returned && onOrAfter(promptDay, days.start(returnedWorkingDays))) return ListTier::recent;
    return ListTier::earlier;
}

}  // namespace kestrow
