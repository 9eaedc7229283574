/*
 * Counts usage events into a week held in memory and mirrored in the user defaults, and hands that
 * week to update checks. Events enter through record(); reportForCheck() moves the week to
 * inFlight_ when the report is a weekly one and starts a fresh week beside it. checkLoaded() then
 * forgets the week in flight, while checkEnded() merges it back, so for a check that loaded,
 * checkLoaded() has to come first. The changes to either week end in save(), so a later run can
 * pick up where this one stopped.
 */
#include "KestrowUI/Usage/UsageCounters.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrow {

namespace {

std::optional<UsageWeek> storedWeek(const UserDefaults& defaults, const char* key) {
    std::optional<Bytes> stored = defaults.bytes(key);
    return stored ? UsageWeek::decoded(*stored) : std::nullopt;
}

std::optional<UsageWeek> mergedWeeks(const std::optional<UsageWeek>& first, const std::optional<UsageWeek>& second) {
    if (!first) return second;
    if (!second) return first;
    return first->merged(*second);
}

}  // namespace

std::optional<Date> UsageCounters::creationOf(const std::filesystem::path& file) {
    struct statx facts {};
    // statx can succeed on a file system that records no creation time, so the returned mask has
    // to be tested as well as the result. The fraction of a second is dropped.
    if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &facts) != 0 || !(facts.stx_mask & STATX_BTIME)) {
        return std::nullopt;
    }
    return Date{std::chrono::seconds(facts.stx_btime.tv_sec)};
}

// isEnabled is declared before defaults_, so its null test reads the parameter before the move
// empties it. It is false without defaults, and the methods test it before they touch defaults_.
UsageCounters::UsageCounters(std::shared_ptr<UserDefaults> defaults, bool enabled, std::function<Date()> clock)
    : isEnabled(enabled && defaults != nullptr), defaults_(std::move(defaults)), clock_(std::move(clock)) {
    if (!isEnabled) return;
    sharing.set(defaults_->boolean(shareDetailsKey).value_or(false));
    questionAnswered.set(defaults_->boolean(questionAnsweredKey).value_or(false));
    // The stored flag says whether the first check was counted, the opposite of firstCheck.
    // Without the flag, the update driver's record decides: if there is one, firstCheck becomes
    // false and the flag is stored as true, so later starts need not look again.
    if (const std::optional<bool> counted = defaults_->boolean(firstCheckCountedKey)) {
        firstCheck.set(!*counted);
    } else {
        const bool checkedBefore = defaults_->value(lastUpdateCheckKey).has_value();
        firstCheck.set(!checkedBefore);
        defaults_->set(firstCheckCountedKey, checkedBefore);
    }
    installMonth_ = defaults_->text(installMonthKey);
    if (sharing.get()) {
        std::optional<UsageWeek> read = storedWeek(*defaults_, weekKey);
        // A week that does not decode counts as none: counting starts afresh.
        week.set(read ? std::move(read) : std::optional<UsageWeek>(UsageWeek(clock_())));
    }
    // A week an earlier run sent without hearing back was not delivered: it counts again.
    if (std::optional<UsageWeek> left = storedWeek(*defaults_, weekInFlightKey)) {
        // While not sharing there is no week to merge into, so the leftover is dropped.
        if (week.get()) week.set(left->merged(*week.get()));
        defaults_->remove(weekInFlightKey);
    }
    save();
}

// A run can outlast a week, so each fresh week notes again that the application runs and, once
// launched() has told, how it holds its sessions. Without this, a week begun in mid-run would lack
// both.
UsageWeek UsageCounters::freshWeek(Date at) const {
    UsageWeek fresh(at);
    fresh.record(UsageWeek::Event::running());
    if (hosting_) fresh.record(UsageWeek::Event::hostedBy(*hosting_));
    return fresh;
}

bool UsageCounters::isStaleOrAhead(const UsageWeek& current, Date at, bool automatic) const {
    // With automatic checks off, a week begun 8 days ago is stale, and so is one of exactly 7
    // days; with them on, age does not matter. A start exactly one day ahead is still accepted.
    const bool stale = !automatic && at - current.start >= weekLength;
    const bool ahead = current.start - at > aheadLimit;
    return stale || ahead;
}

void UsageCounters::beginAgainIfIdle(Date at) {
    const std::optional<UsageWeek>& current = week.get();
    // A week that waits on a check's answer is not restarted under it.
    if (!current || inFlight_) return;
    if (isStaleOrAhead(*current, at, checksAutomatically())) week.set(freshWeek(at));
}

void UsageCounters::record(const UsageWeek::Event& event) {
    if (!isEnabled || !sharing.get() || !week.get()) return;
    // Done before the copy is taken, so the event lands in the fresh week and not in one about to
    // be dropped.
    beginAgainIfIdle(clock_());
    UsageWeek counted = *week.get();
    counted.record(event);
    week.set(std::move(counted));
    save();
}

void UsageCounters::launched(UsageWeek::Hosting hosting) {
    if (!isEnabled) return;
    // Set before the first record(), which may begin a fresh week that needs it.
    hosting_ = hosting;
    // Read before it is overwritten: the flag is still true if the run before did not reach
    // quitting(). It is kept even while not sharing.
    const bool wasRunning = defaults_->boolean(runningKey).value_or(false);
    defaults_->set(runningKey, true);
    record(UsageWeek::Event::running());
    record(UsageWeek::Event::hostedBy(hosting));
    if (wasRunning) record(UsageWeek::Event::uncleanExit());
}

void UsageCounters::quitting() {
    if (isEnabled) defaults_->set(runningKey, false);
}

void UsageCounters::noteInstallation(std::optional<Date> databaseCreated) {
    if (!isEnabled || installMonth_) return;
    installMonth_ = UsageWeek::month(databaseCreated.value_or(clock_()));
    defaults_->set(installMonthKey, *installMonth_);
}

std::optional<UsageWeek> UsageCounters::weekAtCheck(Date at, bool automatic) const {
    if (!week.get()) return std::nullopt;
    // Works on a copy, so preview() can use the same rules as reportForCheck() without changing
    // the stored week.
    UsageWeek taken = *week.get();
    if (!inFlight_ && isStaleOrAhead(taken, at, automatic)) taken = freshWeek(at);
    taken.record(UsageWeek::Event::running());
    return taken;
}

UsageReport::Inputs UsageCounters::inputs(bool automatic, const UsageSystem& system, std::optional<UsageWeek> carried,
                                          Date now) const {
    UsageReport::Inputs made;
    made.osMajor = system.osMajor;
    made.architecture = system.architecture;
    made.firstCheck = firstCheck.get();
    made.sharing = isEnabled && sharing.get();
    made.checksAutomatically = automatic;
    // With nothing carried, an empty week starting now fills the place. The month below falls back
    // to the current one in the same way, without being stored.
    made.week = carried ? std::move(*carried) : UsageWeek(now);
    made.installMonth = installMonth_.value_or(UsageWeek::month(now));
    made.phoneConsoleOn = phoneConsoleOn();
    made.now = now;
    return made;
}

UsageReport UsageCounters::reportForCheck(bool automatic, const UsageSystem& system) {
    const Date now = clock_();
    if (isEnabled && sharing.get()) week.set(weekAtCheck(now, automatic));
    // An earlier check that never ended still has its week in flight: it travels again.
    const std::optional<UsageWeek> carried = mergedWeeks(inFlight_, week.get());
    UsageReport report = UsageReport::make(inputs(automatic, system, carried, now), UsageReport::Purpose::updateCheck);
    // A report that is not weekly leaves the week counting. Otherwise the merged week replaces
    // inFlight_, so if an earlier check never ended, its counts and the newer ones travel, and are
    // later forgotten or merged back, as one.
    if (isEnabled && report.weekly && carried) {
        inFlight_ = carried;
        week.set(freshWeek(now));
    }
    save();
    return report;
}

UsageReport UsageCounters::preview(bool automatic, const UsageSystem& system) const {
    const Date now = clock_();
    std::optional<UsageWeek> shown;
    if (isEnabled && sharing.get()) {
        shown = mergedWeeks(inFlight_, weekAtCheck(now, automatic));
    } else {
        shown = mergedWeeks(inFlight_, week.get());
    }
    return UsageReport::make(inputs(automatic, system, std::move(shown), now), UsageReport::Purpose::preview);
}

void UsageCounters::checkLoaded() {
    if (!isEnabled) return;
    // A check that fails to load leaves firstCheck true, so the next one still reports itself as
    // the first.
    if (firstCheck.get()) {
        firstCheck.set(false);
        defaults_->set(firstCheckCountedKey, true);
    }
    // With this empty, a later checkEnded() returns at once; otherwise the delivered week would be
    // merged back and counted twice.
    inFlight_.reset();
    save();
}

void UsageCounters::checkEnded() {
    if (!isEnabled || !inFlight_) return;
    const UsageWeek sent = *inFlight_;
    inFlight_.reset();
    // With sharing turned off meanwhile the unsent week is dropped.
    if (sharing.get() && week.get()) week.set(sent.merged(*week.get()));
    save();
}

void UsageCounters::setSharingFromSettings(bool on) {
    if (!isEnabled) return;
    // An answer equal to the present setting leaves the week alone and just marks the question as
    // answered. Turning sharing on starts from a fresh week, so nothing from before is counted;
    // turning it off clears the week, while one in flight stays until its check loads or ends.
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
        // The key is removed rather than left, or the next start would read back a week that is
        // already gone.
        defaults_->remove(weekKey);
    }
    if (inFlight_) {
        defaults_->set(weekInFlightKey, inFlight_->encoded());
    } else {
        defaults_->remove(weekInFlightKey);
    }
}

}  // namespace kestrow
