#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/EventHub.h"
#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/TaskGroup.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/ExitWatch.h"
#include "KestrowCore/Hosting/HostedSurvey.h"
#include "KestrowCore/Hosting/OutputBuffer.h"
#include "KestrowCore/Hosting/ProcessEvent.h"
#include "KestrowCore/Hosting/ProcessManagerRecords.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/RemoteHostingEvent.h"
#include "KestrowCore/Tmux/StopMode.h"
#include "KestrowCore/Hosting/TerminalSlot.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/Tmux/TmuxChoice.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowCore/Tunables/ProcessManagerTunables.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/HookDelivery.h"
#include "KestrowModel/LaunchSpec.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/ProcessRef.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/WallClock.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace kestrow {

// What the construction takes besides the five values of every manager.
struct ProcessManagerOptions {
    // Intervals, deadlines and pauses; the computer's continuous clock when none is given.
    std::shared_ptr<const ContinuousClock> continuousClock = nullptr;
    // A program path followed by its arguments, run instead of the login shell for extra
    // shells on this computer; none or empty means the login shell with "-l".
    std::optional<std::vector<std::string>> shellCommand = std::nullopt;
    // Guards Codex's background service from signals; this computer's inspector when none.
    std::shared_ptr<const ProcessInspecting> processInspector = nullptr;
    // High- and low-water marks of every execution's output buffer.
    std::size_t outputHighWaterMark = OutputBuffer::standardHighWaterMark;
    std::size_t outputLowWaterMark = OutputBuffer::standardLowWaterMark;
    // The application's own environment, which extra shells start from and the login shell
    // is found in; this process's environment when none is given.
    std::optional<Command::Environment> applicationEnvironment = std::nullopt;
};

// The one owner of every program the application runs for its sessions: agents, shells beside a
// session and the console agent. It starts them in the private tmux server (so that they outlive
// the windows and the application) or, without a usable tmux, on a pseudo-terminal of its own;
// shows tmux-held ones through viewers; notices activity, stalls and ends; stops them with a
// hang-up and an escalation; adopts after a restart what the server still holds; and publishes
// all of it as one stream of events.
//
// An actor: one mutex guards its tables and is never held across a blocking call (tmux, the
// login environment, a pause, a terminal's settling). Every operation that blocks lets others run
// meanwhile, and looks its entry up again afterwards. Operations block their calling worker
// thread; callbacks of terminals and exit watches reach the manager only through tasks of its
// task group, which its destructor closes and waits for before anything goes.
//
// Taking it down stops nothing: programs, tmux sessions and launch folders stay.
class ProcessManager : public std::enable_shared_from_this<ProcessManager> {
public:
    using Event = ProcessEvent;
    using Environment = Command::Environment;

    static constexpr Duration defaultStallLimit = ProcessManagerTunables::defaultStallLimit;
    static constexpr int defaultHangUpGraceSeconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(ProcessManagerTunables::defaultHangUpGrace).count());
    static constexpr int terminalColumns = 80;
    static constexpr int terminalRows = 24;
    // Re-attaching a viewer that ended waits this long times the count of recent ends.
    static constexpr Duration reattachDelay = std::chrono::milliseconds(200);
    static constexpr int reattachLimit = 5;
    // A viewer that lived longer than this resets the count of recent ends.
    static constexpr Duration reattachResetWindow = std::chrono::seconds(10);
    static constexpr Duration sweepInterval = std::chrono::seconds(3);
    // Every so many passes the sweep reads every pane whatever the layout says (see sweepHostedPanes).
    static constexpr int sweepsPerFullListing = 20;
    // The variable of a private tmux session whose program was hung up and is in its grace: the
    // wall-clock time of the hang-up in seconds since 1970; empty once the stop was given up.
    static constexpr const char* stopAskedVariable = "KESTROW_STOP_ASKED";
    // Put ahead of a re-attached machine viewer's output: CAN, then ESC c (reset the screen).
    static const Bytes viewReset;

    using Options = ProcessManagerOptions;

    // -- Records.

    // One tmux session to clear on a machine.
    struct ClearItem {
        std::optional<std::string> session;
        bool endsSession = true;
        ExecutionID id;
        std::optional<std::int32_t> pid;
    };

    using RemoteHostLink = hostingrecords::RemoteHostLink;
    // What the manager keeps of each execution and machine (see ProcessManagerRecords.h).
    using Hosted = hostingrecords::Hosted;
    using DirectSession = hostingrecords::DirectSession;
    using RemoteForeignView = hostingrecords::RemoteForeignView;
    using Entry = hostingrecords::Entry;
    using RemoteMachine = hostingrecords::RemoteMachine;
    using RemoteRemovalReach = hostingrecords::RemoteRemovalReach;

    ProcessManager(std::shared_ptr<const WallClock> clock, std::shared_ptr<ShellEnvironment> environment,
                   CoreConfiguration configuration, TmuxChoice tmux,
                   Duration stallLimit = defaultStallLimit, Options options = {});
    ~ProcessManager();
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    // Whether sessions are held in tmux; false while the choice is not known yet. Never waits.
    bool hostsInTmux() const { return tmuxKnown_.load(std::memory_order_acquire) && tmux_.has_value(); }
    // Whether they are or may yet be: true while the choice is not known. Never waits.
    bool mayHostInTmux() const { return !tmuxKnown_.load(std::memory_order_acquire) || tmux_.has_value(); }
    // The server that holds them; waits (workers only) until the choice is known, and throws
    // CancellationError when the waiting task is cancelled first.
    const std::optional<TmuxServer>& tmux() const { return hosting(); }
    // Start-up's answer for a manager made with a pending choice; later answers change nothing.
    // Every operation waiting for it goes on.
    void hostIn(std::optional<TmuxServer> tmux);
    const std::filesystem::path& shellProgram() const { return shellProgram_; }
    // The login shell of a machine, from its current link or else its last one; none for a
    // machine that never connected.
    std::optional<std::string> shellProgram(const MachineID& machine) const;
    // The terminal colours a program started from now on in this computer's tmux hears when it
    // asks (its view sets its own pane's once it is shown).
    void setProgramColours(const ThemeColor& foreground, const ThemeColor& background);
    // The program in front of a live shell on a connected machine; none at its prompt, and none
    // whenever the machine cannot say.
    std::optional<std::string> remoteForegroundProgram(const Execution& execution);
    const std::vector<std::string>& shellArguments() const { return shellArguments_; }
    Duration stallLimit() const { return stallLimit_; }

    // -- Launching. Each answers the new execution once the program runs, its entry exists and,
    // for an agent, its started event was posted. Failures are KestrowError.

    // An agent for a session (on this computer, or handed to the machine side).
    Execution launch(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                     const std::optional<SessionKey>& session);
    // A shell in the folder; failures are messages.
    Execution launchShell(const std::filesystem::path& folder, const std::optional<SessionKey>& beside,
                          ProviderID provider, const ExecutionID& execution);
    // The console agent of the phone console; only in the private tmux server.
    Execution launchConsole(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                            const std::string& token);
    // Stores the console token in the execution's launch folder (0600).
    void keepConsoleToken(const std::string& token, const ExecutionID& execution, ProviderID provider);
    // The kept token of a console execution this manager knows (launched, or adopted after a
    // restart), without white space at its ends; none for any other execution, or when the file
    // is missing, unreadable, no UTF-8 or blank.
    std::optional<std::string> consoleToken(const ExecutionID& execution) const;

    // Posts started for an agent; nothing for a shell or a console.
    void postStarted(const Execution& execution);
    // Posts exited, shellEnded or consoleEnded, by the role.
    void postEnded(const Execution& execution);

    // -- Queries.

    // The execution of the entry, ended or not; none without an entry.
    std::optional<Execution> execution(const ExecutionID& id) const;
    std::shared_ptr<ExecutionIO> io(const ExecutionID& id) const;
    // Live executions by start time, earliest first: the agents, the shells.
    std::vector<Execution> liveExecutions() const;
    std::vector<Execution> liveShells() const;
    std::set<std::string> remoteControlNamesInUse() const;
    std::unordered_map<ProcessRef, ExecutionID> liveProcesses() const;
    std::unordered_map<ProcessRef, ExecutionID> liveConsoleProcesses() const;
    std::unordered_set<ProcessRef> livePIDs() const;
    // The program in front of a live shell's terminal on this computer, and the shell's folder.
    static std::optional<std::string> foregroundProgram(const Execution& execution);
    static std::optional<std::filesystem::path> workingDirectory(const Execution& execution);
    // Re-labels a hosted shell as belonging to another session, for the next adoption.
    void moveShell(const ExecutionID& id, const SessionKey& key);

    // Every read subscribes anew; events posted before are not replayed.
    Stream<Event> events();
    std::optional<HookDelivery> hookDelivery() const;
    std::optional<StatusLineRelay> statusLineRelay(const ExecutionID& id) const;
    // "<launches>/<id in lower case>/statusline.json"; neither read nor created here.
    std::filesystem::path statusLineReport(const ExecutionID& id) const;

    // -- Terminal input into the pane of an execution held in tmux.

    // The pane's visible screen (also of a dead pane).
    std::optional<std::string> screen(const ExecutionID& id);
    bool press(const std::vector<TerminalKey>& keys, const ExecutionID& id);
    bool typeLiterally(const std::string& text, const ExecutionID& id);
    bool paste(const std::string& text, const ExecutionID& id);

    // -- Stopping.

    // A hang-up with an escalation after the grace, or a kill; unknown and ended executions are
    // left alone. Never fails.
    void stop(const ExecutionID& id, StopMode mode);
    // A stop that did not end the program in time: what its view sends reaches it again, so that
    // the person can quit it in its terminal. Nothing for an execution that has ended.
    void reopenInput(const ExecutionID& id);
    // Stops a process of this computer the application did not start, once its start time proves
    // it is the process that was seen; true when it went away within the settle time.
    bool stopExternal(const ProcessRef& process, Date startedAt, const ProcessInspecting& inspector, double tolerance);
    // Whether the process is Codex's background service, which must never be signalled (logged).
    static bool isCodexService(std::int32_t pid, const ProcessInspecting& inspector);

    // -- Ends.

    // Records the end of an execution on a pseudo-terminal of the application.
    void recordEnding(const ExecutionID& id, PseudoTerminal::Ending ending);
    // Removes an ended execution's entry and lets go of what it still holds.
    void discard(const ExecutionID& id);

    // -- Quitting.

    // Hangs up what must not outlive the application (everything on its own terminals; with
    // `includingHosted` the tmux-held ones too, consoles excepted) and kills tmux-held programs
    // that ignored the hang-up. Answers the machine-held executions it could not stop: their
    // machine is not connected, or did not answer the stop.
    std::vector<Execution> stopAll(bool includingHosted);
    // Kills the tmux sessions of ended executions that a viewer still showed.
    void releaseEndedHostedSessions();
    // Takes the last step of every stop still under way before the application goes, so that a
    // stop asked just before a quit is not forgotten. A program in tmux on this computer has it
    // handed to the private tmux server, which outlives the application: when the rest of the
    // grace has passed, the same process, if it still runs, gets the stronger signal. For the
    // others (on the application's own terminals, or when tmux does not take it) the grace is
    // waited out here, at most the grace, and the signal sent.
    void finishStops();

    // -- Adoption after a restart.

    // Panes whose execution is in `first` are taken back before the others, in its order (the
    // window's front tab leads); the rest follow in the server's order. `held`, when given, hears
    // each adoption on this thread as soon as it is held, so that its tab need not wait for the
    // whole pass; it must not call back into the manager's adoption.
    HostedSurvey adoptHostedSessions(bool takingConsoles, const std::vector<ExecutionID>& first = {},
                                     const std::function<void(const HostedSurvey::Adoption&)>& held = {});
    // Holds the live console agents no entry owns yet; empty without tmux, none when the server
    // or a candidate's metadata could not be read.
    std::optional<std::vector<HostedSurvey::Adoption>> adoptConsoles();

    // -- Views of the person's own tmux.

    // Opens a view of the pane; throws a failed launch when no viewer could be attached.
    Execution openView(const TmuxNavigator::Target& target, const TmuxNavigator& navigator, std::int32_t pid,
                       ProviderID provider, const std::filesystem::path& workingDirectory);
    // Ends a view and removes its view session.
    void foreignProcessExited(const ExecutionID& id, const std::string& viewSession, const TmuxNavigator& navigator);
    // The person closed a view's tab.
    void closeView(const ExecutionID& id);

    // -- Viewers.

    // Starts a viewer for a held execution that has none; false in every refusal. On a machine
    // with no channel free for another terminal, the view says so and its viewer waits.
    bool attach(const ExecutionID& id);
    // The execution's view is on the screen: its viewer, when it waits for a channel, comes
    // first, taking the channel of the view on that machine not shown for longest.
    void showing(const ExecutionID& id);
    // The execution the window will show in front once it is held again after a restart: a
    // computer's session of it taken back comes before the hidden ones and counts as shown, so
    // that it has a terminal first. Forgotten once another view is shown.
    void expectInFront(const ExecutionID& id);
    // The execution's view has a new size: a note it shows while it waits for a viewer is laid
    // out again at that width.
    void viewResized(const ExecutionID& id);
    // A note laid out for a terminal `columns` wide: lines broken at spaces (a word wider than
    // the terminal alone is cut), each ended by CR LF.
    static std::string laidOutNote(const std::string& note, int columns);

    // -- Static helpers.

    // The log label of an execution: "claude", "a shell beside codex",
    // "the Claude app's console (claude)".
    static std::string what(ExecutionRole role, ProviderID provider);
    // The launch environment without overrides, with KESTROW_EXECUTION_ID of the execution, as
    // NAME=value texts.
    static std::vector<std::string> viewerEnvironment(const Environment& captured, const ExecutionID& execution);

    // -- The machine side's hooks (machines are hosted by the remote hosting, which builds on these).

    Execution launchRemote(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                           const std::optional<SessionKey>& session, const MachineID& machine, ExecutionRole role);
    // Whether the stop reached the machine: false when it is not connected or did not answer;
    // true too when there is nothing left to stop.
    bool stopRemote(const ExecutionID& id, const MachineID& machine, StopMode mode);
    void clearRemote(const std::vector<ClearItem>& items, const MachineID& machine);
    void removeLaunchFolder(const std::string& path, const MachineID& machine);
    std::optional<TmuxNavigator> personsNavigator(const MachineID& machine);
    std::optional<TmuxServer> remoteServer(const MachineID& machine);
    void moveRemoteShell(const std::string& session, const SessionKey& key, const MachineID& machine);
    void directSessionEnded(const ExecutionID& id, PseudoTerminal::Ending ending);
    void tellMirror(const MachineID& machine);
    void reattachForeignView(const ExecutionID& id);
    static std::string loginShell(const RemoteHostLink& link);

    // What the machines' hosting reports, for each subscriber from its read on; nothing is
    // posted until a machine has a link.
    Stream<RemoteHostingEvent> remoteEvents();
    // Opens a view of a pane in the person's tmux on a machine; a failed launch (its computer is
    // not connected) while the machine has no link.
    // The address of the person's tmux pane there that holds the process (or an ancestor of it):
    // the recorded one while tmux still shows it; none when it cannot be viewed.
    std::optional<std::string> remotePaneAddress(const ProcessRef& process, const std::optional<std::string>& recorded);
    // Whether the pane's names can stand on an ssh terminal command line.
    static bool canView(const TmuxNavigator::Target& target);
    Execution openRemoteView(const std::string& paneAddress, const ProcessRef& process, ProviderID provider,
                             const std::string& workingDirectory);
    // The command that attaches a terminal to a live execution: the host's own on this computer,
    // none on a machine without a current link; none for an unknown or ended execution.
    std::optional<std::string> attachCommand(const ExecutionID& id) const;
    // Whether the machine's current link holds sessions in tmux; none without a link.
    std::optional<bool> holdsSessionsInTmux(const MachineID& machine) const;
    static std::string minimalEnvironment(const std::string& env, const std::string& sed, const std::string& defaults);

    // A machine's connect: its link from now on, the clears left from earlier connections, and a
    // sweep of launch folders nobody keeps once the listing accounts for everything there.
    void machineConnected(const RemoteHostLink& link, const RemoteHostedListing& listing);
    void machineDisconnected(const MachineID& machine);
    // Refuses launches there, waits for those in flight, stops the shells (and the agents when
    // asked) with the removal script, ends every execution there as connection lost, and forgets
    // the machine.
    void machineRemoved(const MachineID& machine, bool stoppingSessions, const std::optional<RemoteRemovalReach>& reach);
    // The sessions of the agents running there, earliest first.
    std::vector<SessionKey> runningSessions(const MachineID& machine) const;
    // The pids there of the live shells held by their own connections, whose pids are known.
    std::vector<std::int32_t> connectionBoundShells(const MachineID& machine) const;
    // Whether a tick of the machine was ever taken as its answer.
    bool hasAnswered(const MachineID& machine) const;
    // Held executions still running on machines that are not connected, earliest first.
    std::vector<Execution> unreachableExecutions() const;

private:
    friend struct ProcessManagerProbe;


    // A viewer's program and arguments, and whether its output comes through pipes on a raw
    // terminal (the machine kinds).
    struct ViewerCommand {
        std::string executable;
        std::vector<std::string> arguments;
        bool throughPipes = false;
    };
    // Starts a viewer's program with its environment and size; throws PseudoTerminal::Failure.
    using ViewerSpawn = std::function<std::shared_ptr<PseudoTerminal>(
        const ViewerCommand& command, const std::vector<std::string>& environment, TerminalSlot::Size size)>;
    // attach() with the viewer started by `spawn`.
    bool attach(const ExecutionID& id, const ViewerSpawn& spawn);
    // attach() but for the pass over waiting viewers that a channel left unused calls for: that
    // machine is named in `unused`.
    bool startViewer(const ExecutionID& id, const ViewerSpawn& spawn, std::optional<MachineID>& unused);
    struct OwnPane {
        TmuxServer server;
        TmuxServer::PaneID pane;
    };

    // Launching.
    Execution start(const LaunchSpec& spec, const Environment& variables, ProviderID provider, const ExecutionID& execution,
                    const std::optional<SessionKey>& session, ExecutionRole role);
    Execution launchHosted(const LaunchSpec& spec, const Environment& variables, ProviderID provider,
                           const ExecutionID& execution, const std::optional<SessionKey>& session, ExecutionRole role,
                           const TmuxServer& tmux);
    Execution launchDirect(const LaunchSpec& spec, const Environment& variables, ProviderID provider,
                           const ExecutionID& execution, const std::optional<SessionKey>& session, ExecutionRole role);
    Environment agentVariables(const LaunchSpec& spec, const ExecutionID& execution);
    Execution launchHeld(const LaunchSpec& spec, const std::vector<std::string>& arguments, const Environment& variables,
                         ProviderID provider, const ExecutionID& id, const std::optional<SessionKey>& session,
                         const RemoteHostLink& link, ExecutionRole role);
    Execution launchOverOwnConnection(const LaunchSpec& spec, const std::vector<std::string>& arguments,
                                      const Environment& variables, ProviderID provider, const ExecutionID& id,
                                      const std::optional<SessionKey>& session, const RemoteHostLink& link,
                                      ExecutionRole role);
    // After a direct session's connection ended: the codeless ending only when the machine says
    // its program is gone, else the dropped connection.
    ExitStatus whatBecameOf(const DirectSession& session, const std::optional<ProcessRef>& process);
    // The machine's ticks, one at a time and in order, while the connection lasts.
    void startTicks(const RemoteHostLink& link, std::int64_t connection);
    void readTicks(const RemoteHostLink& link, std::int64_t connection);
    void receive(const HostingTick& tick, const MachineID& machine, std::int64_t connection);
    void readExits(const std::vector<ExecutionID>& ids, const MachineID& machine, std::int64_t connection);
    void heldEnded(const ExecutionID& id, const ExitStatus& status, const MachineID& machine, bool clearsPane);
    void datePIDs(const MachineID& machine, std::int64_t connection);
    // After a launch whose answer was lost: the pid of its session's first pane when the machine
    // lists the session.
    std::optional<std::int32_t> startedAfterAll(const RemoteHostLink& link, const ExecutionID& id);
    void sweepMachine(const RemoteHostLink& link, const std::set<ExecutionID>& owned);
    // Scrolls a held pane's history in the machine's tmux through whatever connection it has at
    // each call; does nothing (or cannot tell) while it has none, or once the manager is gone.
    HistoryControl remoteHistory(const MachineID& machine, const std::string& session);
    // Views of the person's tmux on machines: the mouse question of one, the watch of their
    // programs on each tick and by a direct check, getting a lost viewer back, and their ends.
    HistoryControl remoteForeignHistory(const MachineID& machine, const std::string& address);
    void receiveForeign(const HostingTick& tick, const MachineID& machine, std::int64_t connection);
    void checkForeignProcess(const ExecutionID& id, std::int64_t connection);
    void reattachAnswered(const ExecutionID& id);
    void foreignViewsConnected(const MachineID& machine);
    void foreignViewsRemoved(const MachineID& machine);
    void endForeignView(const ExecutionID& id);
    // Writes the shell moves recorded while the machine was away, while that connect lasts.
    void writePendingMoves(const MachineID& machine, std::int64_t connection);
    // A connect's adoption, its announcement and, while the connect is current, its ticks.
    void adoptOnConnect(const RemoteHostLink& link, const RemoteHostedListing& listing, std::int64_t connection,
                        const std::map<std::string, RemoteMachine::PendingClear>& clearing);
    HostedSurvey adoptRemote(const RemoteHostLink& link, const RemoteHostedListing& listing,
                             const std::map<std::string, RemoteMachine::PendingClear>& clearing);
    HostedSurvey announcement(const MachineID& machine, const HostedSurvey& survey);
    // Until no launch on the machine is in flight, or 35 s on the continuous clock.
    void launchesSettled(const MachineID& machine);
    void stopForRemoval(const MachineID& machine, bool agentsToo, const std::optional<RemoteRemovalReach>& reach);
    std::filesystem::path launchFolderPath(const ExecutionID& id) const;
    void releaseLaunching(const ExecutionID& id);

    // Viewers.
    void hold(const Execution& execution, Hosted::Kind kind, const std::string& session,
              const std::optional<std::filesystem::path>& supportDirectory, std::optional<HistoryControl> history,
              const std::optional<SessionKey>& key);
    // Holds a session of the private server and attaches its viewer. Its pane is checked at once,
    // or, without `checkingPane`, left to the caller's checkPanesLater when this answers true.
    bool holdOwn(const Execution& execution, const std::string& session,
                 const std::optional<std::filesystem::path>& supportDirectory, const TmuxServer& tmux,
                 const std::optional<SessionKey>& key, bool checkingPane = true);
    std::optional<ViewerCommand> viewerCommand(Entry& entry, const ExecutionID& id);
    std::optional<ViewerCommand> remoteViewerCommand(const Entry& entry, const ExecutionID& id);
    void viewCaughtUp(const ExecutionID& id);
    // After the stall limit: drops the viewer when the same pause still holds it back.
    void readerPaused(const ExecutionID& id, std::int64_t pause);
    void viewerEnded(const ExecutionID& id, std::int64_t generation, const std::shared_ptr<PseudoTerminal>& terminal);
    // Under the lock: counts the end and schedules the next attach, or gives up; true when a
    // machine's viewer so went back to waiting for a channel, leaving the one it held.
    bool applyReattachPolicy(Entry& entry, const ExecutionID& id);
    // Under the lock: a machine's viewer whose ends passed the re-attach limit rests for the reset
    // window, left out when waiting viewers are attached, says so, and tries again after it;
    // showing it attaches it at once.
    void restFromReattaching(Entry& entry, const ExecutionID& id);
    // Not under the lock: the rest numbered `rest` is over, and the view waits for a channel.
    void restEnded(const ExecutionID& id, std::int64_t rest);
    // What the log calls the entry's viewer: its session, or the execution while it has none yet.
    static std::string viewerName(const Entry& entry);
    void reattachIfDetached(const ExecutionID& id);
    // Under the lock: the view shown last, which is the one in front.
    bool isInFront(const Hosted& hosted) const;
    // A session just held again that the window will show in front counts as shown now.
    void takeInFrontIfExpected(const ExecutionID& id);
    // Channels for viewers on machines; under the lock unless said otherwise.
    std::shared_ptr<RemoteChannelBudget> channelBudget(const MachineID& machine) const;
    // Viewers open or starting there.
    std::int64_t viewersOn(const MachineID& machine) const;
    // Whether the entry's viewer may take a channel of its machine now (always when one was set
    // aside for it, `granted`); when not, it waits and its view says why.
    bool takesViewerChannel(Entry& entry, bool granted);
    void noteWaitingForChannel(Entry& entry, std::int64_t limit);
    // Under the lock: clears the view's screen and shows `note` there, at the view's width, until
    // a viewer attaches.
    void showStandingNote(Entry& entry, std::string note);
    // Sets a channel aside for the viewer of a view just shown that waits for one, taking it from
    // the view not shown for longest when none is free; true when its viewer is to attach now.
    // When none can be had yet, the showing is kept for the next change there.
    bool setAsideChannelForShown(Entry& entry);
    // The view there with a viewer that was shown longest ago (or never); none when none has one.
    Entry* viewerShownLongestAgo(const MachineID& machine);
    // The view there shown last of those shown while they could not have a channel, leaving out
    // `passedOver`.
    Entry* lastShownWithoutChannel(const MachineID& machine, const std::set<ExecutionID>& passedOver);
    // Attaches waiting viewers there while channels are free, most recently shown first. Not
    // under the lock.
    void attachWaitingViewers(const MachineID& machine);
    // A session named with our prefix but not as we name ours ("ks-" and an execution id) is
    // neither adopted nor cleared; said once for each name. Not under the lock.
    void notePassedOver(const std::string& session, const std::optional<MachineID>& machine);
    static std::string viewSessionName(const ExecutionID& id, std::int64_t generation);

    // Exits.
    void armExitWatch(const ExecutionID& id);
    // Arms the exit watch alone; answers whether the pane is still to be checked.
    bool watchExit(const ExecutionID& id);
    void startHostedSweep();
    bool sweepHostedPanes();
    // One pass's listing: only the dead panes while the layout of the last full listing stands.
    // `holds`: sweepHolds_ when the pass took the entries it watches.
    struct SweepListing {
        TmuxServer::Listing listing;
        bool deadOnly = false;
    };
    SweepListing sweepListing(std::uint64_t holds);
    void paneExited(const ExecutionID& id);
    // Puts a dead pane's last screen, read without attaching, into the view's output: for a
    // program that ended before any viewer drew its pane.
    static void showLastScreen(const TmuxServer& tmux, const std::string& session, OutputBuffer& buffer);
    void checkPaneAlive(const ExecutionID& id);
    // The same check for many panes, with one listing of the server for all of them.
    void checkPanesAlive(const std::vector<ExecutionID>& ids);
    void checkPanesLater(std::vector<ExecutionID> ids);
    class PaneChecks;
    // Whether another execution of the private server was running when it went, or went with it.
    bool serverHeldOthers(const ExecutionID& id) const;
    // How the pane's program ended; none while it still runs, its pane gone.
    std::optional<ExitStatus> readPaneEnding(const TmuxServer& tmux, const std::string& session,
                                             std::optional<std::int32_t> pid,
                                             const std::shared_ptr<ProcessHandle>& process);

    // Stopping.
    // `recording`: a hang-up of a program in the private server is written in its session first.
    void stop(const ExecutionID& id, StopMode mode, bool recording);
    void stopHosted(Entry& entry, const ExecutionID& id, StopMode mode);
    void armEscalation(Entry& entry, const ExecutionID& id);
    void armEscalation(Entry& entry, const ExecutionID& id, Duration grace);
    // An adopted program whose session says a stop was under way when the application went:
    // input stays closed, and the escalation comes when the rest of that stop's grace has passed.
    void resumeStop(const ExecutionID& id, Date askedAt);
    // Whether the private tmux server took the rest of a pending escalation of a tmux-held
    // program on this computer (see finishStops).
    bool handEscalationToTmux(const ExecutionID& id, const ProcessHandle& process, ExecutionRole role,
                              ContinuousClock::Instant due);
    void escalate(const ExecutionID& id);
    void settleHosted(const std::vector<Execution>& executions);

    // Adoption.
    std::optional<Execution> hostedExecution(const ExecutionID& id, const TmuxServer::Pane& pane,
                                             const std::map<std::string, std::string>& metadata, const TmuxServer& tmux);
    std::optional<std::filesystem::path> launchFolder(const ExecutionID& id) const;
    void sweepLaunchFolders(const std::set<ExecutionID>& keeping);
    std::set<ExecutionID> knownExecutions() const;

    // Input.
    std::optional<OwnPane> ownPane(const ExecutionID& id);

    // Queries (under the lock).
    std::vector<Execution> liveLocked() const;
    template <class Choose>
    std::unordered_map<ProcessRef, ExecutionID> liveOwnersLocked(Choose chosen) const;

    // Runs `body` on a task of the manager's group: only while the group is open, which it is
    // for as long as the manager lives. Callbacks of terminals and exit watches, which may fire
    // after the manager has gone, hold the group (not the manager) and reach the manager only
    // through it.
    static void hop(ProcessManager* manager, const std::shared_ptr<TaskGroup>& tasks, std::string name,
                    std::function<void(ProcessManager&)> body);
    void spawn(std::string name, std::function<void(ProcessManager&)> body);
    // Pauses on the continuous clock; a cancelled pause ends early without an error.
    void pause(Duration duration) const;
    // The choice of tmux, once known: see tmux().
    const std::optional<TmuxServer>& hosting() const;

    std::shared_ptr<const WallClock> clock_;
    std::shared_ptr<ShellEnvironment> environment_;
    CoreConfiguration configuration_;
    // Written once, before tmuxKnown_ turns true; read only through hosting() or once an
    // entry exists (an entry is made only after its launch or adoption read the choice).
    std::optional<TmuxServer> tmux_;
    std::atomic<bool> tmuxKnown_{true};
    mutable std::mutex tmuxAnswerMutex_;
    mutable std::condition_variable_any tmuxAnswered_;
    std::filesystem::path shellProgram_;
    std::vector<std::string> shellArguments_;
    Duration stallLimit_;
    int hangUpGraceSeconds_ = defaultHangUpGraceSeconds;
    std::size_t outputHighWaterMark_;
    std::size_t outputLowWaterMark_;
    std::shared_ptr<const ContinuousClock> continuousClock_;
    std::shared_ptr<const ProcessInspecting> processInspector_;
    std::optional<Environment> applicationEnvironment_;
    std::shared_ptr<EventHub<Event>> hub_;
    std::shared_ptr<EventHub<RemoteHostingEvent>> remoteHub_ = std::make_shared<EventHub<RemoteHostingEvent>>();

    mutable std::mutex mutex_;
    std::optional<std::string> programStyle_;
    std::shared_ptr<Task> hostedSweep_;
    // The layout of the private server's panes when the sweep last read them all, and the passes
    // since: while the layout stays, a pass asks tmux only for the dead panes.
    std::optional<std::string> sweptLayout_;
    int sweepsSinceFullListing_ = 0;
    // Counts the views shown (Hosted::shownAt).
    std::uint64_t shows_ = 0;
    // The window's front tab not yet held again (expectInFront).
    std::optional<ExecutionID> expectedInFront_;
    // Sessions of our prefix whose names are not ours, already logged ("<machine> <name>").
    std::set<std::string> passedOver_;
    // Counts the holds that started the sweep or found it running.
    std::uint64_t sweepHolds_ = 0;
    std::unordered_map<ExecutionID, Entry> entries_;
    std::unordered_set<ExecutionID> launching_;
    std::map<MachineID, RemoteMachine> machines_;

    // The tasks the manager started and nobody awaits; closed first thing in the destructor.
    std::shared_ptr<TaskGroup> tasks_ = std::make_shared<TaskGroup>();

    // Declared last: its thread stops first, before anything its handlers could reach.
    std::unique_ptr<ProcessExitWatch> exitQueue_;
};

}  // namespace kestrow
