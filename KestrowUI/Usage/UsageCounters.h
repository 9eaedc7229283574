#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/UsageWeek.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/Observable.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The weekly usage counts, kept one week at a time in the user defaults ("Usage.Week") and
// counted only while the person shares usage details ("Usage.ShareDetails"). A disabled
// instance (a copy that cannot update itself, so never sends them) reads, writes and counts
// nothing. One for the application. Main thread only.
class UsageCounters {
public:
    static constexpr const char* shareDetailsKey = "Usage.ShareDetails";
    static constexpr const char* questionAnsweredKey = "Usage.QuestionAnswered";
    static constexpr const char* weekKey = "Usage.Week";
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
    const bool isEnabled;
    // Whether update checks run by themselves; answers false until the update driver says.
    std::function<bool()> checksAutomatically = [] { return false; };

    // Counts one event in the current week, beginning a fresh week when the old one is stale.
    void record(const UsageWeek::Event& event);
    // The settings toggle and the answer to the share question; either answers the question.
    void setSharingFromSettings(bool on);
    void answerQuestion(bool share) { setSharingFromSettings(share); }

private:
    UsageWeek freshWeek(Date at) const;
    void beginAgainIfIdle(Date at);
    void save();

    std::shared_ptr<UserDefaults> defaults_;
    std::function<Date()> clock_;
};

}  // namespace kestrow
