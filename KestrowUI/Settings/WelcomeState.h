#pragma once

#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/Observable.h"

#include <memory>

namespace kestrow {

// What the welcome has already told the person. The one-time note about the Earlier fold shows
// until it is dismissed; with a defaults store, the dismissal outlives the run. Main thread only.
class WelcomeState {
public:
    static constexpr const char* earlierNoticeKey = "Welcome.EarlierNotice";

    explicit WelcomeState(std::shared_ptr<UserDefaults> defaults = nullptr);

    bool showsEarlierNotice() const { return showsEarlierNotice_.get(); }
    void dismissEarlierNotice();

private:
    std::shared_ptr<UserDefaults> defaults_;
    Observable<bool> showsEarlierNotice_{true};
};

}  // namespace kestrow
