/*
 * Runs the life of a viewer, the process that shows a session in a terminal view: holding an
 * execution, starting its viewer, and deciding what follows when the viewer ends. attach leads to
 * startViewer, which reserves the entry under mutex_, spawns without it, then locks again to
 * install the terminal. The end handler hops to viewerEnded, which attaches again through
 * applyReattachPolicy and reattachIfDetached, or lets the session go. Hosted.generation ties each
 * end to its viewer, and the flags attaching, reattachDue and droppedForStall keep two paths from
 * starting a viewer for the same entry.
 */
#include "KestrowCore/Hosting/ActivityThrottle.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteChannelBudget.h"
#include "KestrowModel/Log.h"

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <utility>

namespace kestrow {

// For an id starting "1f2e3d4c" and generation 3 the name is the prefix followed by "1f2e3d4c-3".
// The generation gives the next viewer another name than the one before it, whose session may
// still be there.
std::string ProcessManager::viewSessionName(const ExecutionID& id, std::int64_t generation) {
    return fmt::format("{}{}-{}", TmuxNavigator::viewPrefix, id.text().substr(0, 8), generation);
}

// Builds the buffer, slot and io of an entry and wires their callbacks, but starts no viewer: the
// slot begins with no terminal until startViewer fills it. An entry already held under the same id
// is replaced.
void ProcessManager::hold(const Execution& execution, Hosted::Kind kind, const std::string& session,
                          const std::optional<std::filesystem::path>& supportDirectory,
                          std::optional<HistoryControl> history, const std::optional<SessionKey>& key) {
    const ExecutionID id = execution.id;
    auto buffer = std::make_shared<OutputBuffer>(outputHighWaterMark_, outputLowWaterMark_);
    auto slot = std::make_shared<TerminalSlot>(nullptr, terminalColumns, terminalRows);
    ProcessManager* manager = this;
    // The slot is asked for its terminal at the time of the call, since viewers come and go behind
    // the same buffer. The weak pointer keeps the buffer's callback from holding the slot alive.
    buffer->setResumeReading([manager, tasks = tasks_, weakSlot = std::weak_ptr<TerminalSlot>(slot), id] {
        if (auto alive = weakSlot.lock()) {
            if (auto terminal = alive->currentTerminal()) {
                terminal->resumeReading();
            }
        }
        hop(manager, tasks, "view caught up", [id](ProcessManager& owner) { owner.viewCaughtUp(id); });
    });
    // The stall watch waits without holding the manager, which may go meanwhile.
    buffer->setPausing([manager, tasks = tasks_, clock = continuousClock_, limit = stallLimit_, id](std::int64_t generation) {
        tasks->start("stall watch", [manager, clock, limit, id, generation] {
            try {
                clock->sleep(limit);
            } catch (const CancellationError&) {
            }
            if (!Task::isCancelled()) {
                manager->readerPaused(id, generation);
            }
        });
    });
    auto io = std::make_shared<PseudoTerminalIO>(slot, buffer, std::move(history));
    io->setShownHandler([manager, tasks = tasks_, id] {
        hop(manager, tasks, "view shown", [id](ProcessManager& owner) { owner.showing(id); });
    });
    io->setResizedHandler([manager, tasks = tasks_, id] {
        hop(manager, tasks, "view resized", [id](ProcessManager& owner) { owner.viewResized(id); });
    });

    // The proof against which every later signal to the program is checked.
    std::shared_ptr<ProcessHandle> process;
    if (execution.process && execution.process->isLocal()) {
        process = ProcessHandle::open(execution.process->pid());
    }

    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(id, Entry{
                                      .execution = execution,
                                      .io = io,
                                      .buffer = buffer,
                                      .slot = slot,
                                      .supportDirectory = supportDirectory,
                                      .hosted = Hosted{.kind = std::move(kind), .session = session},
                                      .session = key,
                                      .process = process,
                                  });
}

// The entry must be held before attach and the exit watch, which find it by id. The result is what
// watchExit answered, and false when the pane is being checked, as armExitWatch is used then.
bool ProcessManager::holdOwn(const Execution& execution, const std::string& session,
                             const std::optional<std::filesystem::path>& supportDirectory, const TmuxServer& tmux,
                             const std::optional<SessionKey>& key, bool checkingPane) {
    hold(execution, Hosted::Own{}, session, supportDirectory, HistoryControl::own(tmux, session), key);
    attach(execution.id);
    bool unchecked = false;
    if (checkingPane) {
        armExitWatch(execution.id);
    } else {
        unchecked = watchExit(execution.id);
    }
    startHostedSweep();
    return unchecked;
}

// Needs mutex_ held and entry.hosted set. No value means that no viewer can be started, and
// startViewer then gives up before it takes or waits for a channel.
std::optional<ProcessManager::ViewerCommand> ProcessManager::viewerCommand(Entry& entry, const ExecutionID& id) {
    const Hosted& hosted = *entry.hosted;
    if (hosted.isOwn()) {
        if (!hosting()) {
            return std::nullopt;
        }
        try {
            return ViewerCommand{hosting()->executable().string(), hosting()->attachArguments(hosted.session), false};
        } catch (const TmuxServer::UnsafeSessionName& refusal) {
            Log::process.error("{} can't be shown: {}", id.text(), refusal.what());
            return std::nullopt;
        }
    }
    if (auto foreign = std::get_if<Hosted::Foreign>(&hosted.kind)) {
        // The generation goes up only once the viewer is installed, so the coming one is numbered
        // one ahead. startViewer works out the same name to store as the session, and the two must
        // agree.
        std::string name = viewSessionName(id, hosted.generation + 1);
        return ViewerCommand{foreign->navigator.tmuxExecutable().string(),
                             foreign->navigator.viewerArguments(foreign->target, name), false};
    }
    return remoteViewerCommand(entry, id);
}

namespace {

// A viewer spawned for an entry that changed while it started: it ends unseen and is reaped.
void discardViewer(const std::shared_ptr<PseudoTerminal>& terminal) {
    terminal->start(nullptr, nullptr, nullptr);
    terminal->close();
}

}  // namespace

bool ProcessManager::attach(const ExecutionID& id) {
    return attach(id, [this](const ViewerCommand& command, const std::vector<std::string>& environment,
                             TerminalSlot::Size size) {
        return PseudoTerminal::spawn(command.executable, command.arguments, environment,
                                     configuration_.supportDirectory().string(), size.columns, size.rows,
                                     command.throughPipes, command.throughPipes, continuousClock_);
    });
}

bool ProcessManager::attach(const ExecutionID& id, const ViewerSpawn& spawn) {
    // A channel set aside or counted for this viewer that it does not take may be the one a
    // waiting viewer there needs, and no viewer's end will tell them so.
    std::optional<MachineID> unused;
    const bool started = startViewer(id, spawn, unused);
    // Done after startViewer has let go of the lock. It is skipped when the viewer started, as the
    // channel is then in use.
    if (!started && unused) attachWaitingViewers(*unused);
    return started;
}

// On false, unused names the machine whose channel was reserved but not used; otherwise it is
// empty. The entry is looked up afresh under each lock, because it may be erased, replaced or
// released in between.
bool ProcessManager::startViewer(const ExecutionID& id, const ViewerSpawn& spawn, std::optional<MachineID>& unused) {
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted) {
            return false;
        }
    }
    // Read without the manager's lock, and only once the entry is known to be held.
    Environment captured = environment_->values();

    // Under the lock: check and reserve. The spawn (a fork under the process-wide spawn lock)
    // runs without the manager's lock; the entry is looked up again before the viewer goes in.
    std::optional<ViewerCommand> command;
    std::string session;
    bool isForeign = false;
    TerminalSlot::Size size;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted) {
            return false;
        }
        Entry& entry = found->second;
        Hosted& hosted = *entry.hosted;
        // A channel set aside for this attach is taken up here, or given back when it attaches
        // nothing.
        const bool granted = std::exchange(hosted.channelGranted, false);
        if (granted) unused = entry.execution.host.machine();
        // One viewer at a time: a running one, one being spawned by another call, or a release
        // under way each stop this attach.
        if (entry.terminal || hosted.releasing || hosted.attaching) {
            return false;
        }
        command = viewerCommand(entry, id);
        // The command comes first, so an entry that cannot be shown is not left waiting for a
        // channel.
        if (!command || !takesViewerChannel(entry, granted)) {
            return false;
        }
        unused.reset();
        isForeign = std::holds_alternative<Hosted::Foreign>(hosted.kind) ||
                    std::holds_alternative<Hosted::RemoteForeign>(hosted.kind);
        session = isForeign ? viewSessionName(id, hosted.generation + 1) : hosted.session;
        size = entry.slot->size();
        // Reserves the entry while the lock is released for the spawn. It also takes over from the
        // grant cleared above in the channel count, under the same lock, so the channel does not
        // look free in between.
        hosted.attaching = true;
    }

    std::shared_ptr<PseudoTerminal> terminal;
    try {
        terminal = spawn(*command, viewerEnvironment(captured, id), size);
    } catch (const PseudoTerminal::Failure& failure) {
        Log::process.error("could not attach to {}: {}", session, failure.description());
    }

    std::optional<MachineID> machine;
    std::shared_ptr<OutputBuffer> buffer;
    std::shared_ptr<TerminalSlot> slot;
    std::int64_t generation = 0;
    bool reportsActivity = false;
    std::shared_ptr<std::atomic<bool>> paneDrawn;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        // An entry replaced during the spawn has a fresh Hosted with attaching false, so the
        // viewer started for the old one is not put into it.
        bool stillWanted = found != entries_.end() && found->second.hosted && found->second.hosted->attaching;
        if (stillWanted) {
            // Cleared even when the spawn failed, or every later attach would be turned away as
            // already under way.
            found->second.hosted->attaching = false;
            if (found->second.hosted->isMachineKind()) unused = found->second.execution.host.machine();
        }
        if (!terminal) {
            return false;
        }
        if (!stillWanted || found->second.terminal || found->second.hosted->releasing) {
            discardViewer(terminal);
            return false;
        }
        unused.reset();
        Entry& entry = found->second;
        Hosted& hosted = *entry.hosted;
        // Wipes what an earlier viewer or a standing note left in the view. A first viewer with no
        // note before it has nothing to clear. This has to read waitNoted before it is reset
        // below.
        if (hosted.isMachineKind() && (hosted.generation > 0 || hosted.waitNoted)) {
            entry.buffer->insert(viewReset);
        }
        hosted.waitNoted = false;
        // With no standing note kept, a later resize does not draw it over the viewer's output.
        hosted.standingNote.clear();
        hosted.resting = false;
        hosted.generation += 1;
        hosted.lastAttachAt = clock_->now();
        if (isForeign) {
            hosted.session = session;
        }
        entry.terminal = terminal;
        // Copied for the end handler: viewerEnded ignores an end whose generation is no longer the
        // entry's.
        generation = hosted.generation;
        buffer = entry.buffer;
        slot = entry.slot;
        reportsActivity = entry.execution.role == ExecutionRole::agent;
        paneDrawn = hosted.drawn;
        if (hosted.isMachineKind()) {
            machine = entry.execution.host.machine();
        }
    }

    // The viewer is the entry's now; filling the slot and starting it only queue work. The slot
    // is filled first, so that an end reported by the started viewer always finds it there.
    slot->fill(terminal, false);
    // Its output is marked as its own, so the terminal's answers to it go to this viewer alone.
    const std::uint64_t fill = slot->fills();
    auto throttle = std::make_shared<ActivityThrottle>(clock_);
    // A tmux client drops what is typed into it before it has attached; its first output says
    // it has, and only then does the input kept for it go in.
    auto drawn = std::make_shared<std::atomic<bool>>(false);
    terminal->start(
        [hub = hub_, throttle, buffer, slot, viewer = std::weak_ptr<PseudoTerminal>(terminal), drawn, paneDrawn, id,
         reportsActivity, fill](Bytes bytes) {
            // True for the first bytes of this viewer only. paneDrawn belongs to the held entry
            // and stays set across viewers; viewerEnded reads it to learn whether the view ever
            // got any output.
            if (!drawn->exchange(true)) {
                paneDrawn->store(true);
                // Held weakly, since the handler is given to the terminal itself and a strong
                // pointer would keep it alive through its own handler.
                if (auto drawing = viewer.lock()) {
                    slot->inputReady(drawing.get());
                }
            }
            // Set for agents alone. The throttle may give no moment, and then no event is posted
            // for these bytes.
            if (reportsActivity) {
                if (auto moment = throttle->moment()) {
                    hub->post(Event{Event::Activity{id, *moment}});
                }
            }
            return buffer->append(std::move(bytes), fill);
        },
        [] {},
        [manager = this, tasks = tasks_, id, generation,
         weakTerminal = std::weak_ptr<PseudoTerminal>(terminal)](PseudoTerminal::Ending) {
            auto ended = weakTerminal.lock();
            if (!ended) {
                return;  // nobody holds it any more: it is no entry's viewer
            }
            // The strong pointer travels with the task, so the terminal still exists when
            // viewerEnded closes it and compares it with the entry's.
            hop(manager, tasks, "viewer ended", [id, generation, ended](ProcessManager& owner) {
                owner.viewerEnded(id, generation, ended);
            });
        });
    if (machine) {
        tellMirror(*machine);
    }
    return true;
}

// Runs when a pause has lasted for the stall limit. It does nothing if that pause is over, the
// viewer has gone or the execution has ended.
void ProcessManager::readerPaused(const ExecutionID& id, std::int64_t pause) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.hosted || !found->second.execution.isLive() ||
        !found->second.terminal || !found->second.buffer->isPaused(pause)) {
        return;
    }
    Entry& entry = found->second;
    // Set before the viewer is ended, so that viewerEnded does not attach another one to a view
    // that is not reading. viewCaughtUp starts the next.
    entry.hosted->droppedForStall = true;
    Log::process.notice("{}: the view stopped reading; dropping its viewer", viewerName(entry));
    if (entry.hosted->isMachineKind()) {
        entry.terminal->drop();
    } else {
        entry.terminal->signal(SIGKILL);
    }
}

void ProcessManager::viewCaughtUp(const ExecutionID& id) {
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted || !found->second.hosted->droppedForStall) {
            return;
        }
        // If the view catches up before the dropped viewer's end has been handled, the attach
        // below finds the old terminal and does nothing. With the flag cleared, viewerEnded then
        // attaches again by its usual policy.
        found->second.hosted->droppedForStall = false;
        if (!found->second.execution.isLive()) {
            return;
        }
    }
    attach(id);
}

void ProcessManager::viewerEnded(const ExecutionID& id, std::int64_t generation,
                                 const std::shared_ptr<PseudoTerminal>& terminal) {
    terminal->close();
    std::optional<MachineID> machine;
    // The machine whose viewers' count changed: told to its mirror and channel budget whether or
    // not the viewer is attached again.
    std::optional<MachineID> viewedOn;
    // A held session that ended while this viewer was attached kept its pane for the viewer to
    // read the end; the viewer has gone, so the pane goes too.
    std::optional<std::pair<MachineID, ClearItem>> readToItsEnd;
    std::optional<std::string> ownReadToItsEnd;
    std::shared_ptr<OutputBuffer> unseen;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        // An end reported late, after a newer viewer went in, must not touch that viewer's entry.
        if (found == entries_.end() || !found->second.hosted || found->second.hosted->generation != generation) {
            return;
        }
        Entry& entry = found->second;
        entry.slot->vacate(terminal.get());
        if (entry.terminal == terminal) {
            entry.terminal = nullptr;
        }
        const Hosted& hosted = *entry.hosted;
        // Settled means that no new viewer follows from here: the execution is over, it is being
        // released, or the viewer was dropped for a stall or to give its channel away.
        bool settled =
            !entry.execution.isLive() || hosted.releasing || hosted.droppedForStall || hosted.waitingForChannel;
        if (!hosted.isMachineKind()) {
            if (!settled) {
                applyReattachPolicy(entry, id);
                return;
            }
            // A stopped program's session went with its end; one let go goes with the release.
            if (!hosted.isOwn() || entry.execution.isLive() || hosted.releasing || hosted.stopAsked) {
                return;
            }
            ownReadToItsEnd = hosted.session;
            // No viewer drew anything, so the program's last screen has not been seen; it is put
            // into the buffer before the session goes.
            if (!hosted.drawn->load()) unseen = entry.buffer;
        } else {
            machine = entry.execution.host.machine();
            viewedOn = machine;
            // Its channel stays counted until the re-attach policy has decided.
            entry.hosted->reattachDue = !settled;
            if (settled) {
                const bool endedOnItsOwn = !entry.execution.isLive() && !hosted.releasing;
                // Only a session held as Remote is cleared, and only when its program ended by
                // itself; one of kind RemoteForeign is left alone.
                if (endedOnItsOwn && machine && std::holds_alternative<Hosted::Remote>(hosted.kind)) {
                    const Execution& ended = entry.execution;
                    const std::optional<std::int32_t> pid =
                        ended.process ? std::optional<std::int32_t>(ended.process->pid()) : std::nullopt;
                    readToItsEnd.emplace(*machine, ClearItem{hosted.session, true, id, pid});
                }
                machine.reset();
            }
        }
    }
    if (ownReadToItsEnd) {
        if (hosting()) {
            // Before killSession, because the last screen goes with the session.
            if (unseen) showLastScreen(*hosting(), *ownReadToItsEnd, *unseen);
            hosting()->killSession(*ownReadToItsEnd);
        }
        return;
    }
    if (readToItsEnd) {
        clearRemote({readToItsEnd->second}, readToItsEnd->first);
    }
    if (viewedOn) {
        tellMirror(*viewedOn);
    }
    if (!machine) {
        return;
    }
    bool leftItsChannel = false;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted) {
            return;
        }
        // From here the policy decides: it sets the mark again if another try is coming, and
        // leaves it clear if the viewer rests.
        found->second.hosted->reattachDue = false;
        auto record = machines_.find(*machine);
        if (record == machines_.end() || !record->second.link) {
            Log::process.notice("{}: the viewer ended with its machine's connection", viewerName(found->second));
            return;
        }
        // The lock was released since the first check, and a newer viewer may have been installed
        // meanwhile.
        if (found->second.hosted->generation == generation) {
            leftItsChannel = applyReattachPolicy(found->second, id);
        }
    }
    // The channel it no longer counts may be the one a view waiting there needs, and no other
    // viewer's end or start there may come to tell them.
    if (leftItsChannel) attachWaitingViewers(*machine);
}

// Counts viewers that end soon after attaching, and tries again or stops. With a limit of 5, ends
// 1 to 5 wait one to five times reattachDelay and the sixth goes over the limit. Returns true only
// when the viewer rests and its channel is free for others. Needs mutex_ held.
bool ProcessManager::applyReattachPolicy(Entry& entry, const ExecutionID& id) {
    Hosted& hosted = *entry.hosted;
    // A viewer that lasted longer than the window wipes the count. After a rest the count stays
    // over the limit, so a next viewer that ends quickly goes straight back to resting.
    if (hosted.lastAttachAt && clock_->now() - *hosted.lastAttachAt > reattachResetWindow) {
        hosted.failedAttaches = 0;
    }
    hosted.failedAttaches += 1;
    if (hosted.failedAttaches > reattachLimit) {
        if (hosted.isMachineKind()) {
            restFromReattaching(entry, id);
            return true;
        }
        Log::process.error("{}: gave up attaching after {} viewers ended", hosted.session, reattachLimit);
        return false;
    }
    Log::process.notice("{}: the viewer ended; attaching again", viewerName(entry));
    // Keeps the channel counted through the delay; reattachIfDetached clears it when the delay is
    // over.
    hosted.reattachDue = hosted.isMachineKind();
    Duration delay = reattachDelay * hosted.failedAttaches;
    tasks_->start("reattach", [this, clock = continuousClock_, delay, id] {
        try {
            clock->sleep(delay);
        } catch (const CancellationError&) {
        }
        if (!Task::isCancelled()) {
            reattachIfDetached(id);
        }
    });
    return false;
}

// Decides under the lock what to check for this kind of session, then does the checking and
// attaching without it, since attach takes the lock itself. It looks at everything anew, because
// the execution may have ended or been shown again during the delay.
void ProcessManager::reattachIfDetached(const ExecutionID& id) {
    enum class Way { own, foreign, remote, remoteForeign };
    Way way;
    std::string session;
    std::optional<std::int32_t> pid;
    std::shared_ptr<ProcessHandle> process;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found != entries_.end() && found->second.hosted) found->second.hosted->reattachDue = false;
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted ||
            found->second.terminal || found->second.hosted->droppedForStall || found->second.hosted->releasing) {
            return;
        }
        const Entry& entry = found->second;
        const Hosted& hosted = *entry.hosted;
        session = hosted.session;
        if (entry.execution.process && entry.execution.process->isLocal()) {
            pid = entry.execution.process->pid();
        }
        process = entry.process;
        if (hosted.isOwn()) {
            way = Way::own;
        } else if (std::holds_alternative<Hosted::Foreign>(hosted.kind)) {
            way = Way::foreign;
        } else if (auto remote = std::get_if<Hosted::Remote>(&hosted.kind)) {
            auto record = machines_.find(remote->machine);
            if (record == machines_.end() || !record->second.link) {
                return;
            }
            way = Way::remote;
        } else {
            way = Way::remoteForeign;
        }
    }
    switch (way) {
    case Way::own: {
        if (!hosting()) {
            return;
        }
        auto pane = hosting()->pane(session, pid);
        // A dead or absent pane has nothing left to attach to; another viewer would only end again
        // and use up a try.
        if (pane && !pane->isDead) {
            attach(id);
        }
        return;
    }
    case Way::foreign:
        // Without a process handle there is no proof that the program still runs, so the view is
        // not attached again.
        if (process && !process->hasExited()) {
            attach(id);
        }
        return;
    case Way::remote:
        attach(id);
        return;
    case Way::remoteForeign:
        reattachForeignView(id);
        return;
    }
}

}  // namespace kestrow
