/*
 * Pins, renames and tags sessions. A pin shows at once through pinInList, while writePins notes it
 * in pendingPins and queues the store write behind earlier ones. Until the store agrees or a
 * settling time has passed, overlayPendingPin lays the asked-for pin over a summary that still has
 * the old one. Each write has a number, and a write settles or removes only entries bearing its
 * own. pinWrites_ is the last number given out, pinWritesDone_ the highest one finished.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"

#include <algorithm>

namespace kestrow {

namespace {

SessionSummary pinnedAs(SessionSummary summary, bool pinned) {
    summary.isPinned = pinned;
    return summary;
}

}  // namespace

void AppModel::setPinned(bool pinned, const SessionSummary& summary) {
    pinInList(pinned, summary);
    writePins(pinned, {summary.key});
}

// Summaries already in the asked state are skipped, and the rest share one write, so they reach
// the store in one call.
void AppModel::setPinned(bool pinned, const std::vector<SessionSummary>& summaries) {
    std::vector<SessionKey> keys;
    for (const auto& summary : summaries) {
        if (summary.isPinned == pinned) continue;
        pinInList(pinned, summary);
        keys.push_back(summary.key);
    }
    if (!keys.empty()) {
        writePins(pinned, keys);
    }
}

void AppModel::pinInList(bool pinned, const SessionSummary& summary) {
    const auto entry = listedEntry(summary);
    if (entry && entry->key == summary.key) {
        openSessions->refresh(pinnedAs(*entry, pinned));
    } else if (entry) {
        // The session can be listed under another key. The entry takes the new key, and useOrder
        // must follow, or it would go on naming a key that has left the list.
        openSessions->replace(entry->key, pinnedAs(summary, pinned));
        useOrder.modify([&](std::vector<SessionKey>& order) {
            std::replace(order.begin(), order.end(), entry->key, summary.key);
        });
    } else if (pinned && !summary.isArchived) {
        // An unlisted session is added only by pinning, and never when archived.
        openSessions->add(pinnedAs(summary, true));
    }
    // The front session is a copy apart from the list, so it needs the pin as well, under either
    // key.
    if (const auto& front = openSession()) {
        if (front->key == summary.key) {
            setOpenSession(pinnedAs(*front, pinned));
        } else if (entry && front->key == entry->key) {
            setOpenSession(pinnedAs(summary, pinned));
        }
    }
    if (!pinned) {
        pruneIfClosed(summary.key);
    }
    saveWindowState();
}

// An entry goes once the summary agrees with it or its settling time is over, and from then on the
// store's word stands. An entry without settlesAt belongs to a write not yet done and doesn't
// expire.
SessionSummary AppModel::overlayPendingPin(const SessionSummary& summary) {
    auto entry = pendingPins.find(summary.key);
    if (entry == pendingPins.end()) {
        return summary;
    }
    if (summary.isPinned == entry->second.pinned) {
        pendingPins.erase(entry);
        return summary;
    }
    if (entry->second.settlesAt && clock->now() >= *entry->second.settlesAt) {
        pendingPins.erase(entry);
        return summary;
    }
    return pinnedAs(summary, entry->second.pinned);
}

void AppModel::writePins(bool pinned, const std::vector<SessionKey>& keys) {
    // The number is taken at the call, not in the task, so the order of writes is the order of
    // asking.
    const std::uint64_t writer = ++pinWrites_;
    for (const auto& key : keys) {
        // The newest write takes the entry over: if pin is write 4 and unpin 5, then 4 finds
        // writer 5 on finishing and leaves the entry alone.
        pendingPins.insert_or_assign(key, PendingPin{pinned, std::nullopt, writer});
    }
    // The task owns the model, so the write outlives the window's interest in it and Unsettled's
    // reference stays valid to the end.
    auto self = shared_from_this();
    auto writing = [self, pinned, keys, writer](std::stop_token stop) -> QCoro::Task<> {
        auto store = self->store;
        // Entries of this write that nothing settled are removed on every way out, so no pin is
        // shown for ever when the write fails, a read fails or the task is cancelled; and the
        // next write is let go whichever way this one ends.
        struct Unsettled {
            AppModel& model;
            const std::vector<SessionKey>& keys;
            std::uint64_t writer;
            ~Unsettled() {
                for (const auto& key : keys) {
                    auto entry = model.pendingPins.find(key);
                    if (entry != model.pendingPins.end() && entry->second.writer == writer && !entry->second.settlesAt) {
                        model.pendingPins.erase(entry);
                    }
                }
                // The number is only raised: a write cancelled while queued may already have set a
                // higher one.
                if (model.pinWritesDone_.get() < writer) model.pinWritesDone_.set(writer);
            }
        } unsettled{*self, keys, writer};
        // Writes reach the store in the order they were asked for: otherwise a quick pin and
        // unpin could land the other way round and leave the store disagreeing with the window.
        while (self->pinWritesDone_.get() + 1 < writer) {
            // Write 5 waits here until 4 is done. Reading the value inside this closure is what
            // lets nextChange watch it, and the loop tests again after each change.
            auto reads = [model = self.get()] { model->pinWritesDone_.get(); };
            co_await nextChange(reads, stop);
        }
        // The log keeps SQLite's words; the window says what happened in its own.
        auto fail = [&](const std::exception& error) {
            for (const auto& key : keys) {
                auto entry = self->pendingPins.find(key);
                if (entry != self->pendingPins.end() && entry->second.writer == writer) {
                    self->pendingPins.erase(entry);
                }
            }
            Log::ui.error("a pin failed: {}", Private{std::string(error.what())});
            self->launchFailure.set(KestrowError::store(shownReason(error)));
        };
        try {
            auto write = [store, pinned, keys] { store->setPinned(pinned, keys); };
            co_await inBackground(stop, write);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            fail(error);
            co_return;
        }
        // The delay runs from the finished write, so a summary read before it but delivered
        // shortly after can't bring the old pin back.
        const auto settlesAt = self->clock->now() + pinSettleDelay;
        for (const auto& key : keys) {
            auto entry = self->pendingPins.find(key);
            // An entry of a newer write stays unsettled until that write, queued behind this
            // one, has reached the store.
            if (entry != self->pendingPins.end() && entry->second.writer == writer) {
                entry->second.settlesAt = settlesAt;
            }
        }
        // Done is announced before the reads below, so the next write needn't wait for them.
        if (self->pinWritesDone_.get() < writer) self->pinWritesDone_.set(writer);
        for (const auto& key : keys) {
            // A session neither in front nor open has nothing to refresh.
            if (!self->holds(key) && !self->openSessions->contains(key)) {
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
                self->refresh(*found);
            }
        }
    };
    detachUITask(UITask(std::move(writing), "pin write"));
}

void AppModel::rename(const SessionSummary& summary, std::optional<std::string> name) {
    renamingSession.set(std::nullopt);
    // The key is copied into the closure, as summary is only borrowed for this call.
    edit(summary.key, [name = std::move(name), key = summary.key](SessionStore& sessions) { sessions.setUserName(name, key); });
}

void AppModel::setTags(std::vector<std::string> tags, const SessionSummary& summary) {
    edit(summary.key, [tags = std::move(tags), key = summary.key](SessionStore& sessions) { sessions.setTags(tags, key); });
}

}  // namespace kestrow
