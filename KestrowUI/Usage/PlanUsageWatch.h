#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/PlanEvidence.h"
#include "KestrowModel/PlanUsage.h"
#include "KestrowModel/PlanUsageCheckRun.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionReport.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Usage/PlanUsagePresentation.h"
#include "KestrowUI/Usage/PlanUsageWatchTunables.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrow {

class FormatWatch;

// The latest known use of each agent's plan, for the card at the foot of every window's sidebar.
// It merges three sources: what the agents' own files say (read every few seconds), the agents'
// usage checks with their servers (at most every 15 minutes per agent, when the files have gone
// stale; only the kind of outcome is kept, the numbers come through the files), and the limits
// that running Claude Code sessions relay with each response, which also prove whether the
// person has a plan at all. Whether the card is open ("planUsageExpanded") and which agents'
// cards are hidden ("planUsageHidden.<agent>") are kept in the user defaults. One for the
// application. Main thread only.
class PlanUsageWatch {
public:
    using Readings = std::map<ProviderID, PlanUsage>;
    using Mood = PlanUsagePresentation::Mood;
    static constexpr const char* expandedKey = "planUsageExpanded";
    static constexpr const char* hiddenKeyPrefix = "planUsageHidden.";
    static constexpr Duration interval = PlanUsageWatchTunables::interval;
    static constexpr Duration checkTick = PlanUsageWatchTunables::checkTick;
    static constexpr Duration firstPollWait = PlanUsageWatchTunables::firstPollWait;
    static constexpr std::chrono::seconds checkInterval = PlanUsageWatchTunables::checkInterval;

    explicit PlanUsageWatch(std::shared_ptr<UserDefaults> defaults);

    // The application's one watch, which the sidebars, the status bars and the settings read
    // under observation; none until start-up has made it.
    static const Observable<std::shared_ptr<PlanUsageWatch>>& shared();
    static void share(std::shared_ptr<PlanUsageWatch> watch);

    // One per agent with something known, in agent order.
    const Observable<std::vector<PlanUsage>>& readings() const { return readings_; }
    // The readings of the agents whose card is not hidden.
    const Observable<std::vector<PlanUsage>>& shownReadings() const { return shownReadings_; }
    const Observable<std::set<ProviderID>>& hiddenProviders() const { return hidden_; }
    const Observable<bool>& isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // Attached once by start-up: a stopped check raises its notice there, and is held back while
    // the notice stands.
    std::weak_ptr<FormatWatch> formatWatch;

    // Reads every `every` on the clock, the first at once; replaces a running loop.
    void watch(std::function<QCoro::Task<Readings>()> read, Duration every, AwaitableClock& clock);
    // One read's result.
    void observe(Readings polled);
    // Looks for due checks every `every` (every half second until the first read is in) and runs
    // them one at a time; replaces a running loop.
    void check(std::function<QCoro::Task<std::optional<PlanUsageCheckRun>>(ProviderID)> with, Duration every,
               AwaitableClock& clock, std::function<Date()> now);
    // The agents whose check is due at `date`, in agent order.
    std::vector<ProviderID> dueChecks(Date date) const;
    // One check's result, for the agent, at `now`.
    void record(const std::optional<PlanUsageCheckRun>& run, ProviderID provider, Date now);
    // The latest report of each running execution, with its agent; of two proofs of the same
    // time the first stays.
    void observe(const std::vector<std::pair<ProviderID, SessionReport>>& reports);

    // Whether the person has a plan with the agent; none while unknown.
    std::optional<bool> hasPlan(ProviderID provider) const;
    bool shows(ProviderID provider) const;
    void setShows(bool shows, ProviderID provider);
    // The mood of a limit at `date`, held against the mood last given for the same window.
    Mood mood(const PlanUsage::Limit& limit, ProviderID provider, Date date);
    void stop();

private:
    struct Relayed {
        PlanEvidence evidence;
        std::vector<PlanUsage::Limit> limits;
    };
    void publish();
    void showReadings();
    bool hasStoppedCheck(ProviderID provider) const;
    QCoro::Task<> pollLoop(std::function<QCoro::Task<Readings>()> read, Duration every, AwaitableClock* clock,
                           std::stop_token stop);
    QCoro::Task<> checkLoop(std::function<QCoro::Task<std::optional<PlanUsageCheckRun>>(ProviderID)> with,
                            Duration every, AwaitableClock* clock, std::function<Date()> now, std::stop_token stop);

    std::shared_ptr<UserDefaults> defaults_;
    Observable<std::vector<PlanUsage>> readings_;
    Observable<std::vector<PlanUsage>> shownReadings_;
    Observable<std::set<ProviderID>> hidden_;
    Observable<bool> expanded_{true};
    UITask poller_;
    UITask checker_;
    bool hasPolled_ = false;
    std::map<ProviderID, Date> lastCheck_;
    std::set<ProviderID> answered_;
    std::set<ProviderID> stopped_;
    Readings polled_;
    std::optional<Relayed> relayed_;
    std::map<std::string, Mood> moods_;
};

}  // namespace kestrow
