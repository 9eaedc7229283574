/*
 * Shows a pin in the window at once, then brings the store into line behind it; names and tags go
 * straight to the window's own edit path. writePins enters each key in pendingPins, and
 * overlayPendingPin lays those entries over summaries that still carry the old value. Writes are
 * numbered by pinWrites_ and take turns through pinWritesDone_, and an entry remembers its write
 * so that an older one cannot settle or remove it.
 */
#include "KestrowUI/Sessions/WindowSessionList.h"

#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Sessions/OpenSessions.h"

#include <algorithm>

namespace kestrow {

namespace {

SessionSummary listPinnedAs(SessionSummary summary, bool pinned) {
    summary.isPinned = pinned;
    return summary;
}

}  // namespace

WindowSessionList::WindowSessionList(Services services, const SessionBrowserModel& browser, Window window)
    : store_(std::move(services.store)),
      clock_(std::move(services.clock)),
      timers_(std::move(services.timers)),
      openSessions_(std::move(services.openSessions)),
      running_(std::move(services.running)),
      settings_(std::move(services.settings)),
      indexStatus_(std::move(services.indexStatus)),
      browser_(browser),
      window_(std::move(window)) {}

// Writes even when the summary already has the wanted pin, unlike the overload for several, which
// skips such summaries.
void WindowSessionList::setPinned(bool pinned, const SessionSummary& summary) {
    pinInList(pinned, summary);
    writePins(pinned, {summary.key});
}

void WindowSessionList::setPinned(bool pinned, const std::vector<SessionSummary>& summaries) {
    std::vector<SessionKey> keys;
    for (const auto& summary : summaries) {
        if (summary.isPinned == pinned) continue;
        pinInList(pinned, summary);
        keys.push_back(summary.key);
    }
    // When nothing differs no write number is taken. Of three summaries with one already pinned,
    // pinning all writes two keys.
    if (!keys.empty()) {
        writePins(pinned, keys);
    }
}

void WindowSessionList::pinInList(bool pinned, const SessionSummary& summary) {
    const auto entry = window_.listedEntry(summary);
    if (entry && entry->key == summary.key) {
        openSessions_->refresh(listPinnedAs(*entry, pinned));
    } else if (entry) {
        // The conversation is open under another key: the given summary takes over its entry and
        // its place in the order of use.
        openSessions_->replace(entry->key, listPinnedAs(summary, pinned));
        window_.replaceInUseOrder(entry->key, summary.key);
    } else if (pinned && !summary.isArchived) {
        openSessions_->add(listPinnedAs(summary, true));
    }
    // The front is a copy of its own beside the open sessions, so the same two cases, same key or
    // replaced key, are handled for it again.
    if (const auto& front = window_.front()) {
        if (front->key == summary.key) {
            window_.setFront(listPinnedAs(*front, pinned));
        } else if (entry && front->key == entry->key) {
            window_.setFront(listPinnedAs(summary, pinned));
        }
    }
    if (!pinned) {
        window_.pruneIfClosed(summary.key);
    }
    window_.save();
}

SessionSummary WindowSessionList::overlayPendingPin(const SessionSummary& summary) {
    auto entry = pendingPins.find(summary.key);
    if (entry == pendingPins.end()) {
        return summary;
    }
    // The summary already agrees with the pin shown, so the entry has done its work.
    if (summary.isPinned == entry->second.pinned) {
        pendingPins.erase(entry);
        return summary;
    }
    // A write that lands at 10:00:00 settles at 10:00:02. A summary still carrying the old pin at
    // 10:00:01 is shown with the new one; from 10:00:02 the store's value stands. Without
    // settlesAt the write is still under way and the overlay holds.
    if (entry->second.settlesAt && clock_->now() >= *entry->second.settlesAt) {
        pendingPins.erase(entry);
        return summary;
    }
    return listPinnedAs(summary, entry->second.pinned);
}

void WindowSessionList::writePins(bool pinned, const std::vector<SessionKey>& keys) {
    const std::uint64_t writer = ++pinWrites_;
    for (const auto& key : keys) {
        // A newer write takes the entry over: after a pin (writer 1) and a quick unpin (writer 2)
        // the entry belongs to 2, and write 1 leaves it alone.
        pendingPins.insert_or_assign(key, PendingPin{pinned, std::nullopt, writer});
    }
    // The window lives as long as the write, which shows the stored pins in it at the end.
    auto self = shared_from_this();
    // The keys are copied into the task because the caller's vector, a temporary in the single
    // setPinned, is gone before the write ends.
    auto writing = [self, window = window_.hold(), pinned, keys, writer](std::stop_token stop) -> QCoro::Task<> {
        auto store = self->store_;
        // Entries of this write that nothing settled are removed on every way out, so no pin is
        // shown for ever when the write fails, a read fails or the task is cancelled; and the
        // next write is let go whichever way this one ends.
        struct Unsettled {
            WindowSessionList& list;
            const std::vector<SessionKey>& keys;
            std::uint64_t writer;
            ~Unsettled() {
                for (const auto& key : keys) {
                    auto entry = list.pendingPins.find(key);
                    // An entry with settlesAt is left for overlayPendingPin to drop once its time
                    // is up.
                    if (entry != list.pendingPins.end() && entry->second.writer == writer && !entry->second.settlesAt) {
                        list.pendingPins.erase(entry);
                    }
                }
                if (list.pinWritesDone_.get() < writer) list.pinWritesDone_.set(writer);
            }
        } unsettled{*self, keys, writer};
        // Writes reach the store in the order they were asked for: otherwise a quick pin and
        // unpin could land the other way round and leave the store disagreeing with the window.
        while (self->pinWritesDone_.get() + 1 < writer) {
            auto reads = [list = self.get()] { list->pinWritesDone_.get(); };
            co_await nextChange(reads, stop);
        }
        // The log keeps SQLite's words; the window says what happened in its own.
        auto fail = [&](const std::exception& error) {
            // Settled entries go as well, which Unsettled would leave: when the write landed but
            // reading back failed, the overlay must not linger.
            for (const auto& key : keys) {
                auto entry = self->pendingPins.find(key);
                if (entry != self->pendingPins.end() && entry->second.writer == writer) {
                    self->pendingPins.erase(entry);
                }
            }
            Log::ui.error("a pin failed: {}", Private{std::string(error.what())});
            self->window_.showFailure(KestrowError::store(shownReason(error)));
        };
        try {
            auto write = [store, pinned, keys] { store->setPinned(pinned, keys); };
            co_await inBackground(stop, write);
        } catch (const CancellationError&) {
            // Cancellation is no failure to show; Unsettled clears up as the coroutine unwinds.
            throw;
        } catch (const std::exception& error) {
            fail(error);
            co_return;
        }
        const auto settlesAt = self->clock_->now() + pinSettleDelay;
        for (const auto& key : keys) {
            auto entry = self->pendingPins.find(key);
            // An entry of a newer write stays unsettled until that write, queued behind this
            // one, has reached the store.
            if (entry != self->pendingPins.end() && entry->second.writer == writer) {
                entry->second.settlesAt = settlesAt;
            }
        }
        // The next write may start now, without waiting for the sessions to be read back below.
        if (self->pinWritesDone_.get() < writer) self->pinWritesDone_.set(writer);
        for (const auto& key : keys) {
            // A session closed in the meantime, neither held by the window nor open, needs no
            // reading back.
            if (!self->window_.holds(key) && !self->openSessions_->contains(key)) {
                continue;
            }
            std::optional<SessionSummary> found;
            try {
                auto read = [store, key] { return store->session(key); };
                found = co_await inBackground(stop, read);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                fail(error);
                co_return;
            }
            if (found) {
                self->window_.refresh(*found);
            }
        }
    };
    // No member keeps this task, so a later pin does not cancel it; the captured list and window
    // hold last until it ends.
    detachUITask(UITask(std::move(writing), "pin write"));
}

void WindowSessionList::rename(const SessionSummary& summary, std::optional<std::string> name) {
    window_.closeRenameSheet();
    // Nothing like pendingPins is kept for a name: the closure carries its own copies of name and
    // key, and the window shows the stored session after the write.
    window_.edit(summary.key,
                 [name = std::move(name), key = summary.key](SessionStore& sessions) { sessions.setUserName(name, key); });
}

void WindowSessionList::setTags(std::vector<std::string> tags, const SessionSummary& summary) {
    window_.edit(summary.key,
                 [tags = std::move(tags), key = summary.key](SessionStore& sessions) { sessions.setTags(tags, key); });
}

}  // namespace kestrow
