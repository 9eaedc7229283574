/*
 * Brings plan readings from two sources together and publishes them for display. Polled readings
 * and evidence relayed from session reports are kept apart, and each new arrival of either runs
 * publish, which merges them afresh; showReadings then drops the hidden providers. A second loop
 * runs usage checks for providers whose reading is missing or old, and it holds back until the
 * first poll has come in. What the user chose to hide or fold is kept in the defaults and read
 * back on construction.
 */
#include "KestrowUI/Usage/PlanUsageWatch.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Usage/FormatWatch.h"

#include <algorithm>
#include <unordered_set>

namespace kestrow {

namespace {

std::string hiddenKey(ProviderID provider) {
    return std::string(PlanUsageWatch::hiddenKeyPrefix) + std::string(toString(provider));
}

// Created on first use, so it does not depend on the order in which globals are set up. Callers
// outside get it read-only and replace the watch through share.
Observable<std::shared_ptr<PlanUsageWatch>>& sharedWatch() {
    static Observable<std::shared_ptr<PlanUsageWatch>> watch;
    return watch;
}

}  // namespace

const Observable<std::shared_ptr<PlanUsageWatch>>& PlanUsageWatch::shared() { return sharedWatch(); }

void PlanUsageWatch::share(std::shared_ptr<PlanUsageWatch> watch) { sharedWatch().set(std::move(watch)); }

// With nothing stored, the card is open and no provider is hidden.
PlanUsageWatch::PlanUsageWatch(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
    expanded_.set(defaults_->boolean(expandedKey).value_or(true));
    std::set<ProviderID> hidden;
    for (const ProviderID provider : allProviderIDs) {
        if (defaults_->boolean(hiddenKey(provider)).value_or(false)) hidden.insert(provider);
    }
    hidden_.set(std::move(hidden));
}

void PlanUsageWatch::setExpanded(bool expanded) {
    // An unchanged value is neither announced nor written.
    if (expanded_.get() == expanded) return;
    expanded_.set(expanded);
    defaults_->set(expandedKey, expanded);
}

// Calling this again replaces the running loop. The clock is held by plain pointer and must
// outlive the loop, while the read function is copied into the coroutine and lives as long as it
// does.
void PlanUsageWatch::watch(std::function<QCoro::Task<Readings>()> read, Duration every, AwaitableClock& clock) {
    poller_.cancel();
    AwaitableClock* timer = &clock;
    poller_ = UITask([this, read = std::move(read), every,
                      timer](std::stop_token stop) { return pollLoop(read, every, timer, stop); },
                     "plan usage poll");
}

// The loops end at their next step once the watch is gone: its tasks are cancelled with it.
QCoro::Task<> PlanUsageWatch::pollLoop(std::function<QCoro::Task<Readings>()> read, Duration every,
                                       AwaitableClock* clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        Readings reading = co_await read();
        // The stop must be checked before any member is touched, since the watch may have gone
        // while the read was under way. A reading that arrives after the stop is dropped.
        if (stop.stop_requested()) co_return;
        observe(std::move(reading));
        co_await clock->sleep(every, stop);
    }
}

// Replaces the whole earlier poll, so a provider absent from the new one loses its polled reading.
// An empty poll counts as well: it is what lets the checks begin.
void PlanUsageWatch::observe(Readings polled) {
    hasPolled_ = true;
    polled_ = std::move(polled);
    publish();
}

void PlanUsageWatch::check(std::function<QCoro::Task<std::optional<PlanUsageCheckRun>>(ProviderID)> with,
                           Duration every, AwaitableClock& clock, std::function<Date()> now) {
    checker_.cancel();
    AwaitableClock* timer = &clock;
    checker_ = UITask([this, with = std::move(with), every, timer, now = std::move(now)](
                          std::stop_token stop) { return checkLoop(with, every, timer, now, stop); },
                      "plan usage check");
}

QCoro::Task<> PlanUsageWatch::checkLoop(std::function<QCoro::Task<std::optional<PlanUsageCheckRun>>(ProviderID)> with,
                                        Duration every, AwaitableClock* clock, std::function<Date()> now,
                                        std::stop_token stop) {
    while (!stop.stop_requested()) {
        // The due list is made once a round and worked through one provider at a time, so a slow
        // check delays those after it.
        for (const ProviderID provider : dueChecks(now())) {
            // A slow or failed check counts from its start.
            lastCheck_[provider] = now();
            std::optional<PlanUsageCheckRun> run = co_await with(provider);
            if (stop.stop_requested()) co_return;
            record(run, provider, now());
        }
        // Until a poll has arrived nothing is due, so the loop looks again after the first-poll
        // wait. Afterwards the given period sets how often it looks, while checkInterval sets how
        // often one provider is asked.
        co_await clock->sleep(hasPolled_ ? every : firstPollWait, stop);
    }
}

// While a format watch is alive its answer is final; the set kept here stands in when there is
// none.
bool PlanUsageWatch::hasStoppedCheck(ProviderID provider) const {
    if (auto watch = formatWatch.lock()) return watch->hasStoppedUsageCheck(provider);
    return stopped_.contains(provider);
}

std::vector<ProviderID> PlanUsageWatch::dueChecks(Date date) const {
    std::vector<ProviderID> due;
    if (!hasPolled_) return due;
    for (const ProviderID provider : allProviderIDs) {
        if (hidden_.get().contains(provider)) continue;
        // Just a known lack of a plan rules a provider out. An unknown answer is an empty
        // optional, which does not equal false, so such a provider is still checked.
        if (hasPlan(provider) == false) continue;
        if (hasStoppedCheck(provider)) continue;
        if (const auto last = lastCheck_.find(provider); last != lastCheck_.end() && date - last->second < checkInterval) {
            continue;
        }
        // A polled reading holds the check back while it is younger than the interval: were that
        // an hour, 59 minutes would wait and 60 would be due. With no polled reading, one answered
        // check is enough and the provider is not asked again.
        if (const auto file = polled_.find(provider); file != polled_.end()) {
            if (date - file->second.observedAt < checkInterval) continue;
        } else if (answered_.contains(provider)) {
            continue;
        }
        due.push_back(provider);
    }
    return due;
}

void PlanUsageWatch::record(const std::optional<PlanUsageCheckRun>& run, ProviderID provider, Date now) {
    // No run means the check could not be made this time (the agent was not found, say, or not
    // yet probed); it is tried again once its interval has passed, as a failure is.
    if (!run) {
        Log::ui.info("usage check of {} could not run; it is tried again later", toString(provider));
        return;
    }
    if (const auto* failed = std::get_if<PlanUsageCheckOutcome::Failed>(&run->outcome.value)) {
        Log::ui.info("usage check of {} failed: {}", toString(provider), Private{failed->reason});
        return;
    }
    // Unlike a failure, a stop is remembered, and it keeps the provider out of later rounds as
    // long as hasStoppedCheck confirms it.
    if (const auto* stopped = std::get_if<PlanUsageCheckOutcome::Stopped>(&run->outcome.value)) {
        Log::ui.error("usage check of {} {} stopped: {}", toString(provider), run->agentVersion.value_or("?"),
                      Private{stopped->reason});
        stopped_.insert(provider);
        if (auto watch = formatWatch.lock()) watch->observe(stopped->reason, provider, run->agentVersion, now);
        return;
    }
    // The figures are not taken from the run here; readings come in through the poll and the
    // session reports.
    answered_.insert(provider);
}

// Starts from the evidence already held and moves on to strictly newer evidence, so reports may
// come in any order and an equal time changes nothing.
void PlanUsageWatch::observe(const std::vector<std::pair<ProviderID, SessionReport>>& reports) {
    std::optional<Relayed> candidate = relayed_;
    for (const auto& [provider, report] : reports) {
        if (provider != ProviderID::claude || !report.planEvidence) continue;
        const Date best = candidate ? candidate->evidence.observedAt() : Date::min();
        if (report.planEvidence->observedAt() > best) candidate = Relayed{*report.planEvidence, report.limits};
    }
    relayed_ = std::move(candidate);
    publish();
}

// Looks at the readings before hiding is applied, so hiding a provider does not change the answer.
// A reading outweighs a charged cost, and without either the answer stays open.
std::optional<bool> PlanUsageWatch::hasPlan(ProviderID provider) const {
    const auto& all = readings_.get();
    if (std::any_of(all.begin(), all.end(), [&](const PlanUsage& usage) { return usage.provider == provider; })) {
        return true;
    }
    if (provider != ProviderID::claude) return std::nullopt;
    if (relayed_ && std::holds_alternative<PlanEvidence::CostCharged>(relayed_->evidence.value)) return false;
    return std::nullopt;
}

void PlanUsageWatch::publish() {
    Readings merged = polled_;
    const auto file = polled_.find(ProviderID::claude);
    const bool hasFile = file != polled_.end();
    // Relayed evidence counts when it is newer than the polled reading; at equal times the polled
    // one stays.
    if (relayed_ && (!hasFile || relayed_->evidence.observedAt() > file->second.observedAt)) {
        const Date seen = relayed_->evidence.observedAt();
        if (std::holds_alternative<PlanEvidence::CostCharged>(relayed_->evidence.value)) {
            // A charged cost newer than the reading means the plan figures no longer apply, so
            // they are taken out.
            merged.erase(ProviderID::claude);
        } else {
            std::unordered_set<std::string> relayedWindows;
            for (const auto& limit : relayed_->limits) relayedWindows.insert(limit.window.id());
            PlanUsage usage{ProviderID::claude, hasFile ? file->second.plan : std::nullopt, relayed_->limits, seen,
                            PlanUsage::Source::sessionResponses};
            if (hasFile) {
                for (auto limit : file->second.limits) {
                    if (relayedWindows.contains(limit.window.id())) continue;
                    // The merged usage carries the relayed time, so a limit kept from the file
                    // needs its own. If 5-hour is relayed at 12:00 and the file of 11:00 holds
                    // 5-hour and 7-day, the result is the relayed 5-hour and a 7-day marked 11:00.
                    if (!limit.updatedAt) limit.updatedAt = file->second.observedAt;
                    usage.limits.push_back(std::move(limit));
                }
            }
            merged.insert_or_assign(ProviderID::claude, std::move(usage));
        }
    }
    std::vector<PlanUsage> ordered;
    // Walking the fixed list of providers gives the same order each time, whichever source a
    // reading came from.
    for (const ProviderID provider : allProviderIDs) {
        if (const auto found = merged.find(provider); found != merged.end()) ordered.push_back(found->second);
    }
    readings_.set(std::move(ordered));
    showReadings();
}

// Separate from publish so that showing or hiding a provider filters the merged readings without
// merging again.
void PlanUsageWatch::showReadings() {
    std::vector<PlanUsage> shown;
    for (const auto& usage : readings_.get()) {
        if (!hidden_.get().contains(usage.provider)) shown.push_back(usage);
    }
    shownReadings_.set(std::move(shown));
}

bool PlanUsageWatch::shows(ProviderID provider) const { return !hidden_.get().contains(provider); }

void PlanUsageWatch::setShows(bool shows, ProviderID provider) {
    if (this->shows(provider) == shows) return;
    hidden_.modify([&](auto& hidden) {
        if (shows) {
            hidden.erase(provider);
        } else {
            hidden.insert(provider);
        }
    });
    if (shows) {
        // Showing removes the key instead of storing false, since a missing key already reads as
        // shown.
        defaults_->remove(hiddenKey(provider));
    } else {
        defaults_->set(hiddenKey(provider), true);
    }
    showReadings();
}

// Not a pure query: the result is stored under provider and window and serves as the previous mood
// of the next call. That is what lets a mood hold on near the edge of a band from one drawing to
// the next.
PlanUsageWatch::Mood PlanUsageWatch::mood(const PlanUsage::Limit& limit, ProviderID provider, Date date) {
    const std::string key = std::string(toString(provider)) + " " + limit.window.id();
    const auto found = moods_.find(key);
    const std::optional<Mood> previous = found == moods_.end() ? std::nullopt : std::optional<Mood>(found->second);
    const Mood mood = PlanUsagePresentation::mood(limit, date, previous);
    moods_.insert_or_assign(key, mood);
    return mood;
}

// Ends both loops but keeps the readings, so what was last published stays on show.
void PlanUsageWatch::stop() {
    poller_.cancel();
    checker_.cancel();
    poller_ = UITask();
    checker_ = UITask();
}

}  // namespace kestrow
