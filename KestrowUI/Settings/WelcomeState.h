#pragma once

#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/Observable.h"

#include <memory>

namespace kestrow {

// What this installation has already been shown, across launches: whether the welcome is still
// due, whether its note over the session list was dismissed, and two one-time notices that only
// an installation already in use sees (the Earlier fold, the phone console). One object for the
// application, so a decision in one window shows in all. Without user defaults everything counts
// as done and nothing is stored. Main thread only.
class WelcomeState {
public:
    static constexpr const char* finishedKey = "Welcome.Finished";
    static constexpr const char* listNoteDismissedKey = "Welcome.ListNoteDismissed";
    static constexpr const char* earlierNoticeKey = "Welcome.EarlierNotice";
    static constexpr const char* phoneNoticeKey = "Welcome.PhoneNotice";

    explicit WelcomeState(std::shared_ptr<UserDefaults> defaults);

    Observable<bool> hasFinished;
    Observable<bool> isDecided;
    Observable<bool> isListNoteDismissed;
    Observable<bool> showsEarlierNotice;
    Observable<bool> showsPhoneNotice;

    // Records the one decision of the installation; later calls change nothing.
    void decide(bool isNewInstall);
    void finish();
    // Skips the welcome for this run only, when whether the installation is new cannot be told:
    // nothing is stored, so the next run asks again.
    void skipForThisRun();
    void dismissListNote();
    void dismissEarlierNotice();
    void dismissPhoneNotice();

private:
    void setUpNotice(const char* key, Observable<bool>& shows);
    void decideNotice(const char* key, Observable<bool>& shows, bool isNewInstall);
    void dismissNotice(const char* key, Observable<bool>& shows);

    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace kestrow
