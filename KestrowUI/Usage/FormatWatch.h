#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/FormatNotice.h"
#include "KestrowModel/LiveConversation.h"
#include "KestrowModel/ParseHealth.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/UsageWeek.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Usage/FormatWatchTunables.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrow {

// Notices when an installed agent writes what the application can no longer read (transcripts
// it cannot parse, a register of running sessions it cannot follow) and keeps the notices the
// windows show. A notice belongs to the agent version installed when it was raised and goes when
// that version changes; a dismissal holds until then. Raised and dismissed notices are kept in
// the user defaults ("formatNotices", "formatNoticesDismissed"); notices of another build of the
// application are dropped at start. Main thread only.
class FormatWatch {
public:
    static constexpr std::int64_t surveysBeforeNotice = FormatWatchTunables::surveysBeforeNotice;

    // One agent execution the application runs, as the runner hands it over.
    struct Execution {
        ExecutionID id;
        ProviderInstance instance;
        // Its session showed activity after it started: only such are held against the register.
        bool isPastStartup = false;
        bool operator==(const Execution&) const = default;
    };
    // The executions of one check, shared: handed over again unchanged they are the same pointer.
    using Executions = std::shared_ptr<const std::vector<Execution>>;
    using Health = std::unordered_map<ProviderInstance, ParseHealth>;

    FormatWatch(std::shared_ptr<UserDefaults> defaults, Date startedAt, std::optional<std::string> build);

    // The raised notices not dismissed, oldest first.
    Observable<std::vector<FormatNotice>> notices;
    const std::map<std::string, FormatNotice>& raised() const { return raised_; }
    const std::set<std::string>& dismissed() const { return dismissed_; }
    Date startedAt() const { return startedAt_; }

    // Counts one usage event each time a notice comes to show that was not showing; set while
    // notices show, it counts once at once.
    void setCountUsage(std::function<void(const UsageWeek::Event&)> hook);

    void dismiss(const FormatNotice& notice);
    // Writes the raised and dismissed notices and publishes the notices again.
    void save();

    // Parse health of each instance: transcripts written since the start (or the agent's last
    // update) that could not be read raise a notice.
    void observe(const Health& health, Date now);
    // One live survey's register readings, against the given executions; a problem seen by
    // surveysBeforeNotice surveys in a row raises a notice. The same executions handed over again
    // with the same readings answer the same problems without a walk of them.
    void observe(const LiveSurvey& survey, Executions executions, Date now);
    // A usage check of the agent on this computer stopped on an answer it could not read: raises
    // (or rewords) its notice, which holds the agent's later checks back.
    void observe(const std::string& usageCheckProblem, ProviderID provider, const std::optional<std::string>& version,
                 Date now);
    // A usage-check notice of the agent on this computer stands, dismissed or not.
    bool hasStoppedUsageCheck(ProviderID provider) const;
    // The installed version of each instance; notices of an older version are forgotten.
    void installedVersions(const std::unordered_map<ProviderInstance, std::string>& versions, Date now);
    // Reads the health every interval on the clock, the first at once; replaces a running loop.
    void watch(std::function<QCoro::Task<Health>()> health, Duration every, AwaitableClock& clock,
               std::function<Date()> now);

    // The notice's id, "@" and its installed version, else its reported version, else nothing.
    static std::string dismissalKey(const FormatNotice& notice);
    // What a register reading says is wrong, and the version that came with it.
    static std::optional<std::pair<std::string, std::optional<std::string>>> registerProblem(
        ProviderID provider, const RegisterReading& reading, const std::vector<Execution>& used,
        const std::unordered_map<ExecutionID, std::unordered_set<LiveConversation>>& own);

    std::int64_t streak(const ProviderInstance& instance) const;

private:
    void publish();
    // Stores a new notice, or rewords the one under its id when its problem or version changed;
    // a reworded notice keeps its first time, and its installed version unless `installed` is
    // the reworded one's.
    void raise(FormatNotice notice, bool rewordedTakesInstalled = false);
    QCoro::Task<> healthLoop(std::function<QCoro::Task<Health>()> health, Duration every, AwaitableClock* clock,
                             std::function<Date()> now, std::stop_token stop);

    std::map<std::string, FormatNotice> raised_;
    std::set<std::string> dismissed_;
    using Problem = std::pair<std::string, std::optional<std::string>>;
    // What the last survey's registers said against its executions, in the registers' order.
    struct RegisterProblems {
        Executions executions;
        std::unordered_map<ProviderInstance, RegisterReading> registers;
        std::unordered_map<ExecutionID, std::unordered_set<LiveConversation>> own;
        std::vector<std::pair<ProviderInstance, std::optional<Problem>>> problems;
    };
    static std::vector<std::pair<ProviderInstance, std::optional<Problem>>> problemsOf(
        const LiveSurvey& survey, const std::vector<Execution>& executions);

    std::unordered_map<ProviderInstance, std::int64_t> streaks_;
    std::optional<RegisterProblems> registerProblems_;
    std::unordered_map<ProviderInstance, std::string> installed_;
    std::unordered_map<ProviderInstance, Date> updatedAt_;
    std::shared_ptr<UserDefaults> defaults_;
    Date startedAt_;
    std::optional<std::string> build_;
    UITask healthWatcher_;
    std::function<void(const UsageWeek::Event&)> countUsage_;
};

}  // namespace kestrow
