#include "KestrowUI/Settings/WelcomeState.h"

namespace kestrow {

namespace {
constexpr const char* done = "done";
}

WelcomeState::WelcomeState(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
    if (defaults_ && defaults_->text(earlierNoticeKey) == done) showsEarlierNotice_.set(false);
}

void WelcomeState::dismissEarlierNotice() {
    if (!showsEarlierNotice_.get()) return;
    showsEarlierNotice_.set(false);
    if (defaults_) defaults_->set(earlierNoticeKey, done);
}

}  // namespace kestrow
