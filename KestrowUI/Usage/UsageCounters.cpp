#include "KestrowUI/Usage/UsageCounters.h"

namespace kestrow {

UsageCounters::UsageCounters(std::shared_ptr<UserDefaults> defaults, bool enabled, std::function<Date()> clock)
    : isEnabled(enabled && defaults != nullptr), defaults_(std::move(defaults)), clock_(std::move(clock)) {
    if (!isEnabled) return;
    sharing.set(defaults_->boolean(shareDetailsKey).value_or(false));
    questionAnswered.set(defaults_->boolean(questionAnsweredKey).value_or(false));
    if (sharing.get()) {
        std::optional<Bytes> stored = defaults_->bytes(weekKey);
        std::optional<UsageWeek> read = stored ? UsageWeek::decoded(*stored) : std::nullopt;
        // A week that does not decode counts as none: counting starts afresh.
        week.set(read ? std::move(read) : std::optional<UsageWeek>(UsageWeek(clock_())));
    }
    save();
}

UsageWeek UsageCounters::freshWeek(Date at) const {
    UsageWeek fresh(at);
    fresh.record(UsageWeek::Event::running());
    return fresh;
}

void UsageCounters::beginAgainIfIdle(Date at) {
    const std::optional<UsageWeek>& current = week.get();
    if (!current) return;
    const bool stale = !checksAutomatically() && at - current->start >= weekLength;
    const bool ahead = current->start - at > aheadLimit;
    if (stale || ahead) week.set(freshWeek(at));
}

void UsageCounters::record(const UsageWeek::Event& event) {
    if (!isEnabled || !sharing.get() || !week.get()) return;
    beginAgainIfIdle(clock_());
    UsageWeek counted = *week.get();
    counted.record(event);
    week.set(std::move(counted));
    save();
}

void UsageCounters::setSharingFromSettings(bool on) {
    if (!isEnabled) return;
    if (on != sharing.get()) {
        sharing.set(on);
        defaults_->set(shareDetailsKey, on);
        week.set(on ? std::optional<UsageWeek>(freshWeek(clock_())) : std::nullopt);
        save();
    }
    if (!questionAnswered.get()) {
        questionAnswered.set(true);
        defaults_->set(questionAnsweredKey, true);
    }
}

void UsageCounters::save() {
    if (!isEnabled) return;
    if (const std::optional<UsageWeek>& current = week.get()) {
        defaults_->set(weekKey, current->encoded());
    } else {
        defaults_->remove(weekKey);
    }
}

}  // namespace kestrow
