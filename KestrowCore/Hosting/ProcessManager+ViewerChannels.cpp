/*
 * Shares out a machine's viewer channels: it decides which viewer may start, which waits with a
 * note in its view, and which gives way to the view just shown. The state sits in each entry's
 * Hosted: waitingForChannel marks a viewer without a channel, channelGranted one promised but not
 * yet used, and shownAt, stamped from shows_, who goes first. A channel is set aside under mutex_
 * and the attach follows outside it, because attaching takes the lock itself. Helpers here without
 * a lock_guard of their own that read entries_, machines_ or an Entry need the caller to hold
 * mutex_.
 */
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteChannelBudget.h"
#include "KestrowModel/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

// Every viewer of a session on a machine is one ssh channel over the machine's master, and the
// machine's sshd admits only its MaxSessions at once: viewers beyond the budget's room for
// terminals wait, and say so, instead of being refused there and starving the machine's commands.

namespace kestrow {

namespace {

// Says both numbers: the computer's limit, and the part of it terminals get, the rest being kept
// for the commands and files of the computer.
std::string waitingNote(std::int64_t limit, std::int64_t room) {
    return fmt::format(
        "[This terminal is waiting for a channel to its computer: the computer allows {} at once (MaxSessions in "
        "its sshd_config), of which terminals get {} and the rest are kept for commands and files, and other "
        "sessions' terminals hold them now. It opens when one is free, or when this session is shown; to keep more "
        "open at once, raise MaxSessions there.]",
        limit, room);
}

// The pause is cut to whole seconds, so 90.9 s would read as 90 s.
std::string restingNote(int ends, Duration pause) {
    return fmt::format("[This terminal's connection to its computer ended {} times in a short while, so it waits {} s "
                       "before it tries again. Showing this session again tries at once.]",
                       ends, std::chrono::duration_cast<std::chrono::seconds>(pause).count());
}

}  // namespace

std::string ProcessManager::viewerName(const Entry& entry) {
    return entry.hosted && !entry.hosted->session.empty() ? entry.hosted->session : entry.execution.id.text();
}

void ProcessManager::restFromReattaching(Entry& entry, const ExecutionID& id) {
    Hosted& hosted = *entry.hosted;
    // Over a master that refuses more channels another try now would be refused too. It waits as
    // a viewer without a channel does, so that showing it sets one aside for it, but no freed
    // channel goes to it before the pause is over.
    hosted.waitingForChannel = true;
    hosted.resting = true;
    // With this set noteWaitingForChannel stays quiet, so the resting note is not replaced by the
    // waiting one. startViewer reads it too, to know that a note has to be wiped.
    hosted.waitNoted = true;
    // Numbers this rest so that only its own timer can end it. If showing the view cuts rest 1
    // short and rest 2 begins, timer 1 wakes, finds 2 in place of its 1, and leaves the new rest
    // alone.
    const std::int64_t rest = ++hosted.rests;
    showStandingNote(entry, restingNote(hosted.failedAttaches, reattachResetWindow));
    Log::process.notice("{}: its viewer ended {} times in a short while; it tries again in {} s", viewerName(entry),
                        hosted.failedAttaches,
                        std::chrono::duration_cast<std::chrono::seconds>(reattachResetWindow).count());
    // The timer keeps the id and the number rather than the entry, which may be erased or replaced
    // while it sleeps.
    tasks_->start("reattach rest", [this, clock = continuousClock_, id, rest] {
        try {
            clock->sleep(reattachResetWindow);
        } catch (const CancellationError&) {
        }
        if (!Task::isCancelled()) restEnded(id, rest);
    });
}

void ProcessManager::restEnded(const ExecutionID& id, std::int64_t rest) {
    std::optional<MachineID> machine;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted) return;
        Hosted& hosted = *found->second.hosted;
        if (!hosted.resting || hosted.rests != rest) return;
        hosted.resting = false;
        // Should it still wait, for a channel now, it says so.
        hosted.waitNoted = false;
        // The view in front comes first, as if shown now: it takes the channel of the view not
        // shown for longest when none is free, where hidden views would hold every one.
        if (isInFront(hosted)) hosted.shownWithoutChannel = true;
        machine = found->second.execution.host.machine();
    }
    // Called after the lock is released, since it locks for itself. It runs for a hidden view as
    // well, which now competes for free room like the others.
    if (machine) attachWaitingViewers(*machine);
}

// The view shown last carries the newest stamp. The test against 0 keeps a view that was never
// shown from matching while shows_ is still 0 itself.
bool ProcessManager::isInFront(const Hosted& hosted) const {
    return hosted.shownAt > 0 && hosted.shownAt == shows_;
}

// Null means that no limit is known, because the machine has no record, link or runner.
// takesViewerChannel and attachWaitingViewers then let viewers start without counting them.
std::shared_ptr<RemoteChannelBudget> ProcessManager::channelBudget(const MachineID& machine) const {
    auto record = machines_.find(machine);
    if (record == machines_.end() || !record->second.link || !record->second.link->runner) return nullptr;
    return record->second.link->runner->channelBudget();
}

std::int64_t ProcessManager::viewersOn(const MachineID& machine) const {
    std::int64_t count = 0;
    for (const auto& [id, entry] : entries_) {
        if (!entry.hosted || !entry.hosted->isMachineKind() || entry.execution.host.machine() != machine) continue;
        // A channel counts from the moment it is promised until its viewer has ended and will not
        // be tried again. The four states follow one another: granted, attaching, running, due to
        // re-attach. Dropping one from this test would let another viewer take the channel in that
        // gap.
        if (entry.terminal || entry.hosted->attaching || entry.hosted->reattachDue || entry.hosted->channelGranted) {
            ++count;
        }
    }
    return count;
}

// True means the viewer may start now; false leaves it marked as waiting, with its note shown.
// Viewers that are not of a machine kind need no channel and pass at once.
bool ProcessManager::takesViewerChannel(Entry& entry, bool granted) {
    Hosted& hosted = *entry.hosted;
    const std::optional<MachineID> machine = entry.execution.host.machine();
    if (!hosted.isMachineKind() || !machine) return true;
    const std::shared_ptr<RemoteChannelBudget> budget = channelBudget(*machine);
    // A granted viewer skips the count, because its place was settled when the channel was set
    // aside. With room for 4 and a dropped viewer not yet ended, the count may still be 4 here,
    // and the shown view must start all the same.
    if (granted || !budget || viewersOn(*machine) < budget->terminalRoom()) {
        hosted.waitingForChannel = false;
        return true;
    }
    hosted.waitingForChannel = true;
    noteWaitingForChannel(entry, budget->limit());
    return false;
}

void ProcessManager::noteWaitingForChannel(Entry& entry, std::int64_t limit) {
    Hosted& hosted = *entry.hosted;
    // One note for each wait: startViewer clears the mark when a viewer goes in, so a later wait
    // is announced again.
    if (hosted.waitNoted) return;
    hosted.waitNoted = true;
    // The room is the budget's, which keeps the rest of the limit for the machine's commands.
    const std::optional<MachineID> machine = entry.execution.host.machine();
    const std::shared_ptr<RemoteChannelBudget> budget = machine ? channelBudget(*machine) : nullptr;
    const std::int64_t room = budget ? budget->terminalRoom() : limit;
    showStandingNote(entry, waitingNote(limit, room));
    Log::process.notice("{}: its viewer waits for a channel; the machine allows {} at once (MaxSessions in its "
                        "sshd_config), {} of them for terminals",
                        viewerName(entry), limit, room);
}

// Wraps at spaces and cuts words longer than a line. At 5 columns, "aaa bb cccccc" becomes the
// lines "aaa", "bb", "ccccc" and "c", each ended by a carriage return and a line feed. Width is
// counted in bytes, which suits the ASCII wording of the notes.
std::string ProcessManager::laidOutNote(const std::string& note, int columns) {
    // At least one column: with a width of 0 the cutting loop below would take nothing off the
    // word and never end.
    const std::size_t width = static_cast<std::size_t>(std::max(columns, 1));
    std::string laidOut;
    std::string line;
    const auto endLine = [&] {
        laidOut += line + "\r\n";
        line.clear();
    };
    std::size_t at = 0;
    while (at < note.size()) {
        const std::size_t space = note.find(' ', at);
        std::string word = note.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? note.size() : space + 1;
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() > width) endLine();
        // The line is empty whenever this loop runs, since a word this long has just forced
        // endLine, so assigning to it loses no text. At least one character of the word is left
        // for the code after the loop.
        while (word.size() > width) {
            line = word.substr(0, width);
            word.erase(0, width);
            endLine();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) endLine();
    return laidOut;
}

// Keeps the text and the width it was laid out for, so that viewResized can lay it out again. The
// note comes by value because viewResized passes the entry's own standingNote, which is assigned
// to here.
void ProcessManager::showStandingNote(Entry& entry, std::string note) {
    Hosted& hosted = *entry.hosted;
    hosted.standingNote = std::move(note);
    hosted.notedColumns = entry.slot->size().columns;
    Bytes shown = viewReset;
    const std::string text = laidOutNote(hosted.standingNote, hosted.notedColumns);
    shown.insert(shown.end(), text.begin(), text.end());
    entry.buffer->insert(shown);
}

void ProcessManager::viewResized(const ExecutionID& id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.hosted) return;
    Entry& entry = found->second;
    Hosted& hosted = *entry.hosted;
    // With a viewer running or starting, the view belongs to that viewer's output, and a note
    // drawn now would land in it.
    if (hosted.standingNote.empty() || entry.terminal || hosted.attaching) return;
    // A change of rows alone leaves the line breaks as they are, so nothing is drawn again.
    if (entry.slot->size().columns == hosted.notedColumns) return;
    showStandingNote(entry, hosted.standingNote);
}

void ProcessManager::expectInFront(const ExecutionID& id) {
    {
        std::lock_guard lock(mutex_);
        if (!entries_.contains(id)) {
            expectedInFront_ = id;
            return;
        }
    }
    // Held already: it comes first as if shown now.
    showing(id);
}

// Gives an entry that was expected before it was held the stamp that showing would have given it,
// so it ranks first among waiting viewers. The expectation is used up here.
void ProcessManager::takeInFrontIfExpected(const ExecutionID& id) {
    std::lock_guard lock(mutex_);
    if (expectedInFront_ != id) return;
    expectedInFront_.reset();
    auto found = entries_.find(id);
    if (found != entries_.end() && found->second.hosted) found->second.hosted->shownAt = ++shows_;
}

void ProcessManager::showing(const ExecutionID& id) {
    {
        std::lock_guard lock(mutex_);
        // Showing another view cancels the expectation, or the expected one would later take the
        // front from it.
        if (expectedInFront_ != id) expectedInFront_.reset();
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted || !found->second.hosted->isMachineKind()) return;
        found->second.hosted->shownAt = ++shows_;
        if (!setAsideChannelForShown(found->second)) return;
    }
    attach(id);
}

// Returns true only when a channel is now reserved for the entry. The caller must then attach it,
// because the grant counts against the room until startViewer takes it up.
bool ProcessManager::setAsideChannelForShown(Entry& entry) {
    Hosted& hosted = *entry.hosted;
    hosted.shownWithoutChannel = false;
    if (!hosted.waitingForChannel || hosted.attaching || hosted.channelGranted || !entry.execution.isLive()) {
        return false;
    }
    if (entry.terminal) {
        // Its viewer that let its channel go has not ended yet: no second one may start meanwhile.
        hosted.shownWithoutChannel = true;
        return false;
    }
    const std::optional<MachineID> machine = entry.execution.host.machine();
    if (!machine) return false;
    const std::shared_ptr<RemoteChannelBudget> budget = channelBudget(*machine);
    if (!budget) return false;
    if (viewersOn(*machine) >= budget->terminalRoom()) {
        Entry* yielding = viewerShownLongestAgo(*machine);
        if (!yielding) {
            hosted.shownWithoutChannel = true;
            return false;
        }
        // Marked before the drop, so that viewerEnded sees a viewer that waits and does not attach
        // it again, and viewerShownLongestAgo does not choose it a second time.
        yielding->hosted->waitingForChannel = true;
        noteWaitingForChannel(*yielding, budget->limit());
        Log::process.notice("{}: its viewer lets its channel go to {}, which is shown", viewerName(*yielding),
                            viewerName(entry));
        yielding->terminal->drop();
    }
    hosted.waitingForChannel = false;
    // Ends a rest early; restEnded finds the flag cleared and does nothing.
    hosted.resting = false;
    hosted.channelGranted = true;
    return true;
}

ProcessManager::Entry* ProcessManager::viewerShownLongestAgo(const MachineID& machine) {
    Entry* chosen = nullptr;
    for (auto& [id, entry] : entries_) {
        if (!entry.hosted || !entry.hosted->isMachineKind() || !entry.terminal || entry.hosted->waitingForChannel ||
            entry.hosted->attaching || entry.execution.host.machine() != machine) {
            continue;
        }
        // The lowest stamp yields. Among stamps 0, 3 and 5 it is the 0, a view not shown so far.
        if (!chosen || entry.hosted->shownAt < chosen->hosted->shownAt) chosen = &entry;
    }
    return chosen;
}

// Hands out free channels one at a time: choose and reserve under the lock, attach without it,
// then look at everything afresh, since entries, room and the machine's record may have changed
// meanwhile.
void ProcessManager::attachWaitingViewers(const MachineID& machine) {
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        // One pass at a time for a machine. An attach that fails inside the pass calls back into
        // this method and returns here, and the running loop goes on to the next viewer.
        if (record == machines_.end() || record->second.attachingWaiters) return;
        record->second.attachingWaiters = true;
    }
    // Each view shown without a channel is tried once in a pass: one that still cannot have one
    // waits for the next change.
    std::set<ExecutionID> triedShown;
    for (;;) {
        std::optional<ExecutionID> next;
        {
            std::lock_guard lock(mutex_);
            auto record = machines_.find(machine);
            const std::shared_ptr<RemoteChannelBudget> budget = channelBudget(machine);
            // A view shown while it could not have a channel comes first, as if shown now.
            if (Entry* shown = lastShownWithoutChannel(machine, triedShown); shown) {
                triedShown.insert(shown->execution.id);
                if (setAsideChannelForShown(*shown)) next = shown->execution.id;
            }
            if (!next && (!budget || viewersOn(machine) < budget->terminalRoom())) {
                const Entry* chosen = nullptr;
                for (const auto& [id, entry] : entries_) {
                    if (!entry.hosted || !entry.hosted->waitingForChannel || entry.terminal || entry.hosted->attaching ||
                        !entry.execution.isLive() || entry.execution.host.machine() != machine ||
                        entry.hosted->resting) {
                        continue;
                    }
                    // The smallest rank wins: the stamp is negated so that the latest shown comes
                    // first, then the earliest start, then the id as a tie-break. Stamps 9, 4 and
                    // 0 rank as -9, -4 and 0.
                    const auto rank = [](const Entry& each) {
                        return std::make_tuple(-static_cast<std::int64_t>(each.hosted->shownAt), each.execution.startedAt,
                                               each.execution.id.text());
                    };
                    if (!chosen || rank(entry) < rank(*chosen)) chosen = &entry;
                }
                if (chosen) {
                    next = chosen->execution.id;
                    Hosted& picked = *entries_.at(*next).hosted;
                    picked.waitingForChannel = false;
                    // The grant holds the place between this lock and the one startViewer takes.
                    picked.channelGranted = true;
                }
            }
            if (!next) {
                // Those left say why they wait.
                for (auto& [id, entry] : entries_) {
                    if (budget && entry.hosted && entry.hosted->waitingForChannel && !entry.hosted->resting &&
                        !entry.terminal && entry.execution.isLive() && entry.execution.host.machine() == machine) {
                        noteWaitingForChannel(entry, budget->limit());
                    }
                }
                // Cleared under the same lock that found nobody left to attach, so a change that
                // comes later starts a pass of its own.
                if (record != machines_.end()) record->second.attachingWaiters = false;
                return;
            }
        }
        try {
            attach(*next);
        } catch (...) {
            // Without this a throwing attach would leave the mark set, and later passes for this
            // machine would return at once.
            std::lock_guard lock(mutex_);
            if (auto record = machines_.find(machine); record != machines_.end()) record->second.attachingWaiters = false;
            throw;
        }
    }
}

ProcessManager::Entry* ProcessManager::lastShownWithoutChannel(const MachineID& machine,
                                                               const std::set<ExecutionID>& passedOver) {
    Entry* chosen = nullptr;
    for (auto& [id, entry] : entries_) {
        if (!entry.hosted || !entry.hosted->shownWithoutChannel || passedOver.contains(id) ||
            entry.execution.host.machine() != machine) {
            continue;
        }
        if (!chosen || entry.hosted->shownAt > chosen->hosted->shownAt) chosen = &entry;
    }
    return chosen;
}

}  // namespace kestrow
