#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/ListActivity.h"
#include "KestrowModel/SessionSummary.h"

#include <optional>
#include <vector>

namespace kestrow {

// Where the session list puts a session: in its group (recent) or folded under "Earlier".
enum class ListTier { recent, earlier };

// The days on which the person prompted any agent, newest first: the list counts age in these
// working days rather than calendar days, so a week away does not fold everything.
class WorkingDays {
public:
    WorkingDays(const std::vector<Date>& promptTimes, const DayCalendar& calendar);

    // The start of the `count`-th newest working day (of the oldest when there are fewer); none
    // without prompts or for a count below one.
    std::optional<Date> start(int ofNewest) const;
    const std::vector<Date>& days() const { return days_; }

private:
    std::vector<Date> days_;
};

// The tier of a session: recent when it is running or pinned, when it had a prompt in the last
// `recentWorkingDays` working days, or when the person came back to it after a pause within the
// last `returnedWorkingDays`; earlier otherwise. A session without prompts on record is judged by
// its last activity.
struct ListTierRule {
    static constexpr int recentWorkingDays = 3;
    static constexpr int returnedWorkingDays = 7;

    static ListTier tier(const SessionSummary& session, const std::optional<ThreadActivity>& activity,
                         const WorkingDays& days, bool isLive, const DayCalendar& calendar);
};

}  // namespace kestrow
