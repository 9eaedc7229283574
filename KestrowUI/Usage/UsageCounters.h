#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/UsageReport.h"
#include "KestrowModel/UsageWeek.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/Observable.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// The weekly usage counts, kept one week at a time in the user defaults ("Usage.Week") and
// counted only while the person shares usage details ("Usage.ShareDetails"), and sent with
// update checks. A check takes the week in flight ("Usage.WeekInFlight") while a fresh week
// counts on: a check that loads its feed forgets it, one that ends without merges it back, and a
// run that ended meanwhile merges it back at the next start. A disabled instance (a copy that
// cannot update itself, so never sends them) reads, writes and counts nothing. One for the
// application. Main thread only.
class UsageCounters {
public:
    static constexpr const char* shareDetailsKey = "Usage.ShareDetails";
    static constexpr const char* questionAnsweredKey = "Usage.QuestionAnswered";
    static constexpr const char* firstCheckCountedKey = "Usage.FirstCheckCounted";
    static constexpr const char* installMonthKey = "Usage.InstallMonth";
    static constexpr const char* weekKey = "Usage.Week";
    static constexpr const char* weekInFlightKey = "Usage.WeekInFlight";
    static constexpr const char* runningKey = "Usage.Running";
    // The update driver's record of its last check: an installation that has one has already
    // made its first check.
    static constexpr const char* lastUpdateCheckKey = "Updates.LastCheck";
    // A week this old is dropped unsent while checks are not automatic; one that starts more
    // than a day ahead (a clock set back) is dropped always.
    static constexpr std::chrono::seconds weekLength{604'800};
    static constexpr std::chrono::seconds aheadLimit{86'400};

    UsageCounters(std::shared_ptr<UserDefaults> defaults, bool enabled,
                  std::function<Date()> clock = [] { return std::chrono::system_clock::now(); });

    Observable<bool> sharing;
    Observable<bool> questionAnswered;
    // The week being counted; none while not sharing.
    Observable<std::optional<UsageWeek>> week;
    // The next update check is the installation's first.
    Observable<bool> firstCheck;
    const bool isEnabled;
    // Whether the phone console setting is on; answers false until start-up says.
    std::function<bool()> phoneConsoleOn = [] { return false; };
    // Whether update checks run by themselves; answers false until the update driver says.
    std::function<bool()> checksAutomatically = [] { return false; };

    const std::optional<UsageWeek>& inFlight() const { return inFlight_; }
    const std::optional<std::string>& installMonth() const { return installMonth_; }

    // Counts one event in the current week, beginning a fresh week when the old one is stale.
    void record(const UsageWeek::Event& event);
    // This run holds its sessions so; counts the run, and an unclean end of the run before.
    void launched(UsageWeek::Hosting hosting);
    // The application ends as it should.
    void quitting();
    // The month of installation, from the database file's creation (now when it has none);
    // set once for good.
    void noteInstallation(std::optional<Date> databaseCreated);
    // A file's creation where the file system records one: looks at the disk, so call it off the
    // main thread.
    static std::optional<Date> creationOf(const std::filesystem::path& file);
    // The report of an update check now starting; a week it carries goes in flight.
    UsageReport reportForCheck(bool checksAutomatically, const UsageSystem& system);
    // What the next check would send; changes nothing.
    UsageReport preview(bool checksAutomatically, const UsageSystem& system) const;
    // The check loaded its feed: what it carried was delivered.
    void checkLoaded();
    // An update cycle ended: a week still in flight was not delivered and counts again.
    void checkEnded();
    // The settings toggle and the answer to the share question; either answers the question.
    void setSharingFromSettings(bool on);
    void answerQuestion(bool share) { setSharingFromSettings(share); }

private:
    UsageWeek freshWeek(Date at) const;
    bool isStaleOrAhead(const UsageWeek& current, Date at, bool automatic) const;
    void beginAgainIfIdle(Date at);
    std::optional<UsageWeek> weekAtCheck(Date at, bool automatic) const;
    UsageReport::Inputs inputs(bool automatic, const UsageSystem& system, std::optional<UsageWeek> carried, Date now) const;
    void save();

    std::shared_ptr<UserDefaults> defaults_;
    std::function<Date()> clock_;
    std::optional<UsageWeek> inFlight_;
    std::optional<std::string> installMonth_;
    std::optional<UsageWeek::Hosting> hosting_;
};

}  // namespace kestrow
