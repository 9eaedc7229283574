/*
 * Sorts the listed conversations into recent and earlier, and keeps that answer steady between a
 * few settling moments. settleTiers reads the store's activity in the background, applyTiers turns
 * it and the browser's rows into settledTiers, and tier() answers from there. New rows, the list
 * coming into view and the end of the first index pass each lead to a settle. A settle overtaken
 * by a newer one is dropped by its generation number, and one that lands before the list's first
 * drawing waits in heldActivity_ for listDrawn.
 */
#include "KestrowUI/Sessions/WindowSessionList.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Sessions/IndexStatus.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Settings/AppSettings.h"

namespace kestrow {

bool WindowSessionList::foldsEarlier() const { return !settings_ || settings_->foldsEarlierSessions(); }

bool WindowSessionList::isLive(const SessionSummary& session) const {
    // Without a runner `here` is empty, and calling an empty std::function throws. `elsewhere` is
    // not tested, so whoever sets one must set both.
    if (!running_.here) return false;
    return running_.here(session) || running_.elsewhere(session);
}

ListTier WindowSessionList::tier(const SessionSummary& session) const {
    if (!foldsEarlier()) return ListTier::recent;
    const auto& settled = settledTiers.get();
    if (!settled) return ListTier::recent;
    // A conversation listed at the last settle keeps the tier it was given until the next one.
    if (const auto given = rowTiers_.settledTier(session, settled->tiers)) return *given;
    // Reached by a row the last settle did not list, such as a session that has just appeared.
    if (session.isPinned || isLive(session) || !settled->recentSince) return ListTier::recent;
    // Whole days are compared: with recentSince at midnight on the 10th, activity at 09:00 on the
    // 10th is recent and at 23:59 on the 9th is earlier.
    return tierCalendar.startOfDay(session.lastActivityAt) >= *settled->recentSince ? ListTier::recent
                                                                                    : ListTier::earlier;
}

void WindowSessionList::settleTiers(Duration after) {
    const auto generation = ++tierGeneration;
    tierSettle.cancel();
    // This settle's read supersedes one held for the first drawing.
    heldActivity_.reset();
    std::weak_ptr<WindowSessionList> weak = weak_from_this();
    auto settling = [weak, after, generation, store = store_, timers = timers_](std::stop_token stop) -> QCoro::Task<> {
        if (after > Duration::zero()) {
            try {
                co_await timers->sleep(after, stop);
            } catch (const CancellationError&) {
            }
            // A cancelled sleep lands here too, so cancellation ends the task before the store is
            // read.
            if (stop.stop_requested()) co_return;
        }
        if (weak.expired()) co_return;
        auto reading = [store] { return store->listActivity(); };
        ListActivity activity;
        try {
            activity = co_await inBackground(reading);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            Log::ui.error("reading the list's activity failed: {}", Private{std::string(error.what())});
            co_return;
        }
        auto list = weak.lock();
        // The list may have gone or a newer settle begun during the read; applying this activity
        // would then overwrite fresher tiers.
        if (!list || stop.stop_requested() || list->tierGeneration != generation) co_return;
        if (list->waitsForFirstDrawing()) {
            list->heldActivity_ = std::move(activity);
            co_return;
        }
        list->applyTiers(activity);
    };
    tierSettle = UITask(std::move(settling), "list tier settle");
}

void WindowSessionList::applyTiers(const ListActivity& activity) {
    const auto& rows = browser_.rows();
    // With no rows the old tiers and settleOnNextRows both stay, so the next rows still bring a
    // settle.
    if (rows.empty()) return;
    settleOnNextRows = false;
    const WorkingDays days(activity.promptTimes, tierCalendar);
    ThreadMap<ListTier> tiers;
    for (const auto& row : rows) {
        auto thread = row.activityThread();
        std::optional<ThreadActivity> threadActivity;
        if (auto found = activity.threads.find(thread); found != activity.threads.end()) threadActivity = found->second;
        const auto tier = ListTierRule::tier(row, threadActivity, days, isLive(row), tierCalendar);
        // A conversation on several rows is recent when any of them is.
        const auto [entry, added] = tiers.try_emplace(std::move(thread), tier);
        if (!added && tier == ListTier::recent) entry->second = ListTier::recent;
    }
    SettledTiers settled(std::move(tiers), days.start(7));
    // An equal result leaves the old shared map in place, and with it the row tiers read from that
    // map.
    if (settledTiers.get() != settled) settledTiers.set(std::move(settled));
    uncoverInList(window_.front());
    window_.tiersSettled();
}

void WindowSessionList::takeRows(const SessionList& rows) { rowTiers_.takeRows(rows); }

void WindowSessionList::expectDrawing() { expectsDrawing_.set(true); }

void WindowSessionList::listDrawn() {
    hasDrawnList_.set(true);
    if (!heldActivity_) return;
    // Taken out before it is applied, so a second listDrawn() finds nothing to apply.
    const ListActivity activity = std::move(*heldActivity_);
    heldActivity_.reset();
    applyTiers(activity);
}

bool WindowSessionList::waitsForFirstDrawing() const {
    return expectsDrawing_.get() && !hasDrawnList_.get() && window_.showsList && window_.showsList();
}

void WindowSessionList::tiersSawRows() {
    // The flag is cleared in applyTiers, not here: rows that arrive before the read lands start it
    // again at once.
    if (!settledTiers.get() || settleOnNextRows) {
        settleTiers(Duration::zero());
        return;
    }
    if (IndexStatus::hasSettled(indexStatus_.get())) return;
    // Rows arriving in a burst while indexing restart the wait and settle once they pause.
    settleTiers(tierFollowDelay);
}

void WindowSessionList::listCameIntoView() {
    if (!foldsEarlier()) return;
    settleTiers(Duration::zero());
}

void WindowSessionList::settleTiersOnceIndexed() {
    // A window made after the first pass settled gets its first settle from its first rows.
    if (IndexStatus::hasSettled(indexStatus_.get())) return;
    std::weak_ptr<WindowSessionList> weak = weak_from_this();
    indexStatus_->whenSettled([weak] {
        if (auto list = weak.lock(); list && list->foldsEarlier()) list->settleTiers(Duration::zero());
    });
}

}  // namespace kestrow
