#pragma once

// The process manager's records of what it holds; not part of its interface.

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/ExitWatch.h"
#include "KestrowCore/Hosting/OutputBuffer.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TerminalSlot.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowCore/Remote/RemoteCommands.h"
#include "KestrowCore/Remote/RemoteHostLink.h"
#include "KestrowCore/Remote/RemoteRemovalReach.h"
#include "KestrowModel/RemoteRunning.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow::hostingrecords {

// The tmux state of a held entry.
struct Hosted {
    // A pane of the person's own tmux on this computer.
    struct Foreign {
        TmuxNavigator navigator;
        TmuxNavigator::Target target;
    };
    // Held in the application's tmux on a machine.
    struct Remote {
        MachineID machine;
    };
    // A pane of the person's tmux on a machine.
    struct RemoteForeign {
        MachineID machine;
        TmuxNavigator::Target target;
    };
    // A session of the private tmux server on this computer.
    struct Own {};
    using Kind = std::variant<Foreign, Remote, RemoteForeign, Own>;

    Kind kind;
    // The session a viewer attaches to, or the current view session of a view.
    std::string session;
    std::shared_ptr<ProcessExitWatch::Source> exitWatch = nullptr;
    // Viewers attached so far; the current viewer carries this number.
    std::int64_t generation = 0;
    // Viewer ends counted by the re-attach policy.
    int failedAttaches = 0;
    std::optional<Date> lastAttachAt = std::nullopt;
    // The current viewer was dropped because the view stopped reading.
    bool droppedForStall = false;
    // The entry is being discarded, or its viewed pane's program ended: nothing attaches.
    bool releasing = false;
    // A viewer is being spawned for it (outside the lock): no second one starts meanwhile.
    bool attaching = false;
    // Its program was asked to stop: its session goes with its end, even under a viewer (a dead
    // pane is kept only for a program that ended by itself).
    bool stopAsked = false;
    // Its pane went while its program ran on (one that ignores the hang-up): said once.
    bool outlivesItsPane = false;
    // A viewer has drawn the pane: its output reached the view. Set on the viewer's reading thread.
    std::shared_ptr<std::atomic<bool>> drawn = std::make_shared<std::atomic<bool>>(false);
    // Its viewer waits for a channel of its machine, whose sshd admits only so many at once: it
    // attaches when one is free there, or at once when its view is shown (a view not shown for
    // longest then lets its channel go).
    bool waitingForChannel = false;
    // The view's output says that it waits: the viewer that attaches clears the screen first.
    bool waitNoted = false;
    // The note the view shows while it waits for a viewer, unbroken, and the width it was last
    // laid out at: a wider or narrower view gets it again at its own width.
    std::string standingNote{};
    int notedColumns = 0;
    // Its viewers ended past the re-attach limit: it waits out a pause before it tries again by
    // itself (showing it tries at once). Each rest has its number, so that the pause of an
    // earlier one ends nothing.
    bool resting = false;
    std::int64_t rests = 0;
    // Its viewer ended and the next one is due after the re-attach delay: the channel stays
    // counted for it meanwhile, so that a waiting viewer does not take it (the machine's sshd may
    // not have let the old one go yet, which is often why it ended).
    bool reattachDue = false;
    // A channel there was set aside for its viewer (its view was shown, or it came first among
    // those waiting) and counts from that moment, so that no other viewer takes it before this
    // one starts; the attach that follows takes it up. Set aside for a view that took the channel
    // of one that let its own go, it may start while that one is still counted (the room kept for
    // commands absorbs the overlap), since the machine's sshd may not have let the old channel go
    // when the new one asks.
    bool channelGranted = false;
    // Shown while no channel could be set aside for it yet: its last viewer, which had let its
    // channel go, was still ending, or every channel there was being handed over. It takes one
    // as soon as a viewer there ends or starts, as if shown then.
    bool shownWithoutChannel = false;
    // The manager's count of shown views when this one was last shown; 0 for never.
    std::uint64_t shownAt = 0;

    bool isOwn() const { return std::holds_alternative<Own>(kind); }
    bool isMachineKind() const {
        return std::holds_alternative<Remote>(kind) || std::holds_alternative<RemoteForeign>(kind);
    }
};

// The part of an entry that marks a program on a machine kept by its own ssh connection.
struct DirectSession {
    MachineID machine;
    // The launch folder's path on the machine.
    std::string launchFolder;
    std::optional<std::string> start = std::nullopt;
    bool pidReused = false;
    bool startAsked = false;
};

// What a view of a pane in the person's tmux on a machine carries: the program it was opened for
// and what the machine last said of it.
struct RemoteForeignView {
    MachineID machine;
    std::int32_t pid = 0;
    // The program's start as the machine reports it; none until first learnt.
    std::optional<std::string> start = std::nullopt;
    // A check of the program there runs: no second one starts meanwhile.
    bool checking = false;
    std::optional<ContinuousClock::Instant> checkedAliveAt = std::nullopt;
    // The viewer comes back at the next answer that finds the program alive.
    bool reattachOnAnswer = false;
};

// The record of one execution, from its launch, adoption or view until it is discarded.
struct Entry {
    Execution execution;
    std::shared_ptr<PseudoTerminalIO> io;
    std::shared_ptr<OutputBuffer> buffer;
    std::shared_ptr<TerminalSlot> slot;
    std::optional<std::filesystem::path> supportDirectory = std::nullopt;
    // The pending stronger signal after a hang-up, at most one, and when it is due.
    std::shared_ptr<Task> escalation = nullptr;
    std::optional<ContinuousClock::Instant> escalationDue = std::nullopt;
    // The program's own terminal (direct), or the current viewer's (held); none while none.
    std::shared_ptr<PseudoTerminal> terminal = nullptr;
    std::optional<Hosted> hosted = std::nullopt;
    std::optional<SessionKey> session = std::nullopt;
    std::optional<DirectSession> direct = std::nullopt;
    std::optional<RemoteForeignView> foreign = std::nullopt;
    // The execution's process on this computer as it was when first known: every signal to
    // a tmux-held or viewed process is checked against it, so a reused id is never signalled.
    std::shared_ptr<ProcessHandle> process = nullptr;
};

using RemoteHostLink = kestrow::RemoteHostLink;

using RemoteRemovalReach = kestrow::RemoteRemovalReach;

// The per-machine hosting state, from the first connect (or removal) until the removal ends.
struct RemoteMachine {
    struct PendingClear {
        ExecutionID id;
        std::optional<std::int32_t> pid;
    };
    // Present while the machine is connected.
    std::optional<RemoteHostLink> link;
    // The latest connect's link, kept while disconnected.
    std::optional<RemoteHostLink> lastLink = std::nullopt;
    // One up on every connect and disconnect: work that waited drops results of another one.
    std::int64_t connection = 0;
    // The machine's ticks were taken as its answer on some connection, and on one whose listing
    // was complete: from then on no tick is an answer again.
    bool hasAnswered = false;
    bool hasAnsweredCompletely = false;
    bool listedCompletely = false;
    bool answeredThisConnection = false;
    // Reads the mirror's ticks for the current connection; replaced at every connect.
    std::shared_ptr<Task> ticks = nullptr;
    // A reading of the held panes runs: no second one starts meanwhile.
    bool readingExits = false;
    // Executions launched on the machine that its hosting has not yet reported running.
    std::vector<ExecutionID> unannounced{};
    // By tmux session name, the clears that could not be done yet.
    std::map<std::string, PendingClear> pendingClears{};
    // What the mirror was last told (none since the connect): whether the machine hosts sessions,
    // and whether a viewer of one is attached.
    std::optional<bool> toldHostsSessions = std::nullopt;
    std::optional<bool> toldViewerAttached = std::nullopt;
    // Shell moves not yet written there: the held shell's tmux session to the key it now belongs
    // to (as the machine knows it). Kept across disconnects until written or the shell ends.
    std::map<std::string, std::string> pendingMoves{};
    // Refuses launches and makes a connect meanwhile do nothing.
    bool isRemoving = false;
    // Launches in flight, each counted on this record and released on it alone.
    std::shared_ptr<std::int64_t> launching = std::make_shared<std::int64_t>(0);
    // The runner of the machine's tmux over the link's: one for every server handed out while
    // the link lasts, so that they compare equal and their work can be told apart by machine.
    std::shared_ptr<RemoteCommands> tmuxCommands = nullptr;
    // Viewers that waited for a channel are being attached: a change meanwhile needs no pass of
    // its own, the running one looks again after each attach.
    bool attachingWaiters = false;
};

}  // namespace kestrow::hostingrecords
