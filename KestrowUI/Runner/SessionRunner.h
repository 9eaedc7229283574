#pragma once

#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/HostedSurvey.h"
#include "KestrowCore/Hosting/ProcessEvent.h"
#include "KestrowCore/Hosting/RemoteHostingEvent.h"
#include "KestrowCore/Tmux/StopMode.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowModel/Execution.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/LiveConversation.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionReport.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/UsageWeek.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/SessionNames.h"
#include "KestrowUI/Phone/ConsoleLiveState.h"
#include "KestrowUI/Phone/ConsoleRunningSession.h"
#include "KestrowUI/Runner/ExternalSessionPrompt.h"
#include "KestrowUI/Runner/FruitlessLookups.h"
#include "KestrowUI/Runner/PendingExits.h"
#include "KestrowUI/Runner/QuitPrompt.h"
#include "KestrowUI/Runner/SessionRunnerTunables.h"
#include "KestrowUI/Shells/SessionShells.h"
#include "KestrowUI/Usage/FormatWatch.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QObject;

namespace kestrow {

class FormatWatch;
class KestrowTerminalView;
class ThemeModel;
struct TerminalAppearance;
class MachinesModel;
class ProcessManager;
class UsageCounters;
class TerminalViewRegistry;

// The application-wide supervisor of live sessions: it launches and resumes them through the
// session launcher, records each execution, follows the process manager's ends, surveys what is
// live, adopts what the private tmux server still holds, guards resumes against copies running
// elsewhere and stops sessions. One per application, owned by a shared_ptr; main thread only.
// Its tasks hold it weakly and end at their next step once it is gone.
//
// Made without collaborators (as the window models' tests do) it only keeps records.
class SessionRunner : public std::enable_shared_from_this<SessionRunner> {
public:
    // The record of one live session.
    struct Running {
        SessionKey session;
        Execution execution;
        std::string displayName{};
        // The conversation the execution writes, once known.
        std::optional<std::string> conversationID{};
        // The conversations the execution is seen writing.
        std::vector<LiveConversation> writing{};
        std::optional<ProjectKey> project{};
        std::optional<ProjectKey> parentProject{};
        std::vector<UserProjectID> userProjects{};
        bool userProjectsConfirmed = false;
        std::set<std::string> bridges{};
        std::optional<ReportedActivity> activity{};
        // What its register entry states (Claude Code reports no activity, only this).
        std::optional<LiveSessionRecord::Status> registerStatus{};

        bool hasEnded() const { return execution.exitStatus.has_value(); }
        // Recorded under a launch key, before the agent's own session id was known.
        bool isProvisional() const { return session.prefix() != "claude" && session.prefix() != "codex"; }
        ProviderInstance instance() const { return {session.machine(), execution.provider}; }
        // The keys of the conversations of its own agent it is seen writing, each once, in the
        // order seen.
        std::vector<SessionKey> ownConversations() const;
        bool operator==(const Running&) const = default;
    };

    struct Request {
        struct New {
            std::filesystem::path directory;
            ProviderInstance instance;
        };
        struct Resume {
            SessionSummary session;
            std::optional<std::filesystem::path> directory;
        };
        std::variant<New, Resume> kind;
        SessionLauncher::RemoteControlPolicy remoteControl = SessionLauncher::RemoteControlPolicy::claim;
        std::vector<UserProjectID> userProjects{};
    };

    struct LaunchResult {
        enum class Kind { launched, alreadyWriting, failed, alreadyStarting };
        Kind kind = Kind::alreadyStarting;
        std::optional<SessionKey> key{};
        std::optional<KestrowError> error{};
    };

    struct Takeover {
        enum class Kind { resumed, machineDidNotAnswer, ask, notResumed };
        Kind kind = Kind::notResumed;
        std::optional<SessionKey> key{};
        std::optional<UnansweredMachinePrompt> unanswered{};
        std::optional<ExternalSessionPrompt> prompt{};
    };

    struct RestartTarget {
        // None: relaunch as a new session in the same place.
        std::optional<SessionKey> conversation{};
        bool operator==(const RestartTarget&) const = default;
    };

    // What a resume asked by the phone console came to.
    struct ResumeOutcome {
        enum class Kind { alreadyRunning, blocked, runningElsewhere, machineDidNotAnswer, launched, failed };
        Kind kind = Kind::failed;
        std::optional<SessionKey> key{};
        std::optional<std::string> reason{};
        std::optional<ExternalSessionPrompt> prompt{};
        std::optional<UnansweredMachinePrompt> unanswered{};
        std::optional<KestrowError> error{};
    };
    // What a start asked by the phone console came to: launched with a key, or failed.
    struct StartOutcome {
        std::optional<SessionKey> key{};
        std::optional<KestrowError> error{};
        bool launched() const { return key.has_value(); }
    };
    // What the survey found of one console execution.
    using ConsoleLiveState = kestrow::ConsoleLiveState;

    struct SurveyOrder {
        std::int64_t begun = 0;
        std::int64_t applied = 0;
    };

    // What the runner works with; everything may be absent in a record-keeping runner.
    struct Collaborators {
        std::shared_ptr<SessionLauncher> launcher;
        std::shared_ptr<ProcessManager> processes;
        TerminalViewRegistry* terminals = nullptr;
        std::optional<TmuxNavigator> tmux{};
        std::shared_ptr<const ProcessInspecting> inspector;
        // The survey period, retry waits and stop polls.
        AwaitableClock* clock = nullptr;
        std::shared_ptr<const WallClock> wallClock;
    };

    SessionRunner();
    explicit SessionRunner(Collaborators collaborators);
    // The terminal views of the runner's executions; none in a record-keeping runner.
    TerminalViewRegistry* terminals() const { return services_.terminals; }
    ~SessionRunner();
    SessionRunner(const SessionRunner&) = delete;
    SessionRunner& operator=(const SessionRunner&) = delete;

    // -- State the views and models follow.

    Observable<std::map<SessionKey, Running>> running;
    Observable<std::unordered_map<ExecutionID, SessionReport>> reports;
    Observable<std::set<ExecutionID>> unreadTurns;
    Observable<std::unordered_map<ExecutionID, Date>> answeredAt;
    Observable<bool> isStoppingAllToQuit;
    // Present while the reading of this computer's tmux server is incomplete.
    Observable<std::optional<std::string>> hostedShortfall;
    Observable<bool> hasSurveyedHosted;
    // Set by start-up when the window comes before the sessions the private tmux server holds are
    // taken back, until that first adoption has been taken in: a tab of this computer that is
    // not running yet may still come back.
    Observable<bool> hostedAdoptionPending;
    Observable<std::set<MachineID>> answeredMachines;
    Observable<std::set<MachineID>> listedMachines;
    Observable<std::map<MachineID, std::string>> hostingShortfalls;
    // The command that attaches a terminal to each live session held on a machine.
    Observable<std::unordered_map<ExecutionID, std::string>> remoteAttachCommands;
    Observable<std::unordered_map<ProviderInstance, ProviderAvailability>> availability;
    Observable<std::optional<KestrowError>> launchFailure;
    Observable<std::set<SessionKey>> starting;
    Observable<std::set<ProviderID>> updating;
    Observable<std::optional<std::string>> hostingNotice;
    Observable<RunningElsewhere> runningElsewhere;
    Observable<std::unordered_set<ProviderInstance>> unansweredInstances;
    // The instances on other computers that a survey has heard from in this run.
    Observable<std::unordered_set<ProviderInstance>> heardInstances;
    Observable<std::optional<std::string>> lastCheckShortfall;
    Observable<Duration> stopTimeout{SessionRunnerTunables::stopTimeout};
    // Executions whose stop the person asked for while they ran, so that their end reads as
    // stopped rather than as a crash. An entry goes with its execution's record, or when the
    // stop gives up on a program that outlived it.
    Observable<std::set<ExecutionID>> stopsAsked;

    std::set<ExecutionID> turnsUnderWay;
    std::set<ExecutionID> reported;
    std::set<ExecutionID> foundOnServer;
    // The executions the start-up adoption takes back before the others, in this order: the
    // primary window's front tab first, then its other tabs.
    std::vector<ExecutionID> adoptFirst;
    // Sets adoptFirst; the front tab's session, should a computer hold it, is the first there to
    // have a terminal when its connect takes the sessions back.
    void takeBackFirst(std::vector<ExecutionID> order);
    std::multiset<ProviderID> ranBeforeProbe;
    std::vector<Duration> hostedRetryDelays{std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8),
                                            std::chrono::seconds(15), std::chrono::seconds(30)};
    SurveyOrder surveyOrder;

    // Told the installed agent versions and handed every applied survey's readings.
    Observable<std::shared_ptr<FormatWatch>> formatWatch;
    void setFormatWatch(std::shared_ptr<FormatWatch> watch);
    // Executions whose session showed activity after they started.
    const std::set<ExecutionID>& pastStartup() const { return pastStartup_; }

    SessionShells shells;
    std::weak_ptr<MachinesModel> machines;
    // The application's usage counters, which the window models count their uses in.
    std::weak_ptr<UsageCounters> usage;

    // Hooks the windows set.
    std::function<bool(const Running&)> isHeld;
    std::function<void(const Running&)> onRecorded;
    std::function<void()> onEnded;
    std::function<QCoro::Task<>()> onQuitting;
    std::function<void()> onWritingChanged;
    std::function<void(const MachineID&)> onMachineAnswered;
    std::function<void()> onHostedSurveyed;
    std::function<bool(const Running&)> isInFront;
    std::function<void(const Running&)> onAnswered;
    // A program taken back after a restart was being stopped when the application went.
    std::function<void(const Running&)> onStopResumed;

    // -- Start and stop.

    // Starts the event watcher, the availability probe and the survey loop once.
    void start();
    bool isStarted() const { return started_; }
    // Cancels the watcher, the survey loop and the hosted retry; start() starts them again.
    void stop();
    // Whether the loops a stop() cancelled have ended.
    bool hasWoundDown() const;
    // The application is ending: stops, and lets go of the terminal views and the clock, which
    // the application frees while a launch or a model may still hold the runner. What lands
    // later is recorded without a view and waits for nothing.
    void endForGood();

    // -- Records.

    // Records a session under its own key (or `key`), taking a pending exit of its execution.
    void record(Running record);
    void record(Running record, const SessionKey& key);
    void recordEnd(const SessionKey& key, ExitStatus status);
    void noteMachineAnswered(const MachineID& machine);
    void noteWriting(const SessionKey& key, std::vector<LiveConversation> writing);
    void handle(const ProcessEvent& event);

    std::optional<Running> runningRecord(const SessionKey& key) const;
    // The record itself rather than a copy, for the questions every drawn row asks: it lasts
    // until the records next change.
    const Running* recordAt(const SessionKey& key) const;
    // Every live session, oldest execution first.
    std::vector<Running> liveSessions() const;
    std::optional<SessionKey> runningKey(const SessionSummary& summary) const;
    std::optional<SessionKey> heldKey(const SessionSummary& summary) const;
    // A live record that already writes the summary's very session: its own key when live, else
    // the newest writer.
    std::optional<SessionKey> writerKey(const SessionSummary& summary) const;
    // Whether a record's agent writes the summary's very session (the same instance and session
    // id), and whether it writes the summary's conversation at all (by session or conversation
    // id, or the same thread: one machine and one conversation id).
    static bool writes(const Running& record, const SessionSummary& summary);
    static bool matches(const Running& record, const SessionSummary& summary);
    void note(const SessionSummary& summary);
    // The person asked for the session already in front: a viewer of it that waits (for a
    // channel of its computer, or out a pause) tries at once, as when its tab is shown.
    void showAgain(const SessionKey& key);

    // The small rules of the runner's state (SessionRunner+State.cpp).
    // The first display name of the session a request starts.
    static std::string name(const Request& request);
    // The project a request's session is filed under: a resumed session's own project folder
    // wins over the folder it is resumed in.
    static std::optional<ProjectKey> project(const Request& request);
    // The key of a folder on this computer (canonical) or on a machine (as written there).
    static ProjectKey projectKey(const std::filesystem::path& folder, const std::optional<MachineID>& machine);
    // The record whose execution started last; the first among equal starts.
    static std::optional<SessionKey> newest(const std::vector<Running>& records);
    // The later started of the two; the one held so far on a tie.
    static const Running* newerOf(const Running* best, const Running& record);
    enum class Ending { live, ended };
    // What a record is tested for against a listed session.
    enum class Relation { writes, matches };
    // The key of the record, live or ended as asked, whose execution started last among those
    // that write or match `summary`; the first met among equal starts.
    std::optional<SessionKey> newestRecord(Ending ending, Relation relation, const SessionSummary& summary) const;
    // The records by what ties them to a listed session, remade once the records have changed:
    // the lists and tabs ask for every row on each render, which a walk of every record made
    // grow with the square of the sessions.
    struct RecordIndex {
        std::uint64_t revision = 0;
        bool isBuilt = false;
        // By instance and the session id of a conversation the record writes.
        std::unordered_map<std::string, std::vector<SessionKey>> bySessionID;
        // By instance and the conversation id of a conversation the record writes.
        std::unordered_map<std::string, std::vector<SessionKey>> byConversation;
        // By machine and the record's own conversation id.
        std::unordered_map<std::string, std::vector<SessionKey>> byThread;
    };
    const RecordIndex& recordIndex() const;
    // The keys of the records that may stand in `relation` to `summary`, in the records' order.
    std::vector<SessionKey> candidateRecords(Relation relation, const SessionSummary& summary) const;
    // Whether a session found running elsewhere is one of the processes the person asked to stop:
    // the same computer and process id, and the same start (by clock ticks when both are known,
    // else by start times at most 2 s apart).
    static bool isStoppedProcess(const ExternalSession& found, const ExternalSessionPrompt::Action::Stoppable& entry);
    // Asks this computer's tmux server again after an incomplete reading, 2, 4, 8, 15 and then
    // every 30 s, until one reading is complete; nothing while such a loop runs.
    void askAgainForHostedSessions();
    bool isAskingAgainForHostedSessions() const { return !hostedRetry_.isFinished(); }
    // Returns once the key's record ended, moved on to another execution or went, or when
    // `within` has passed.
    QCoro::Task<> waitForEnd(SessionKey key, ExecutionID id, Duration within);

    // Turns of the session live for a summary (SessionRunner+State.cpp): when it last answered,
    // whether a turn is under way, whether it finished one the person has not seen.
    std::optional<Date> answeredAtOf(const SessionSummary& summary) const;
    bool isTurnUnderWay(const SessionSummary& summary) const;
    bool hasUnreadTurn(const SessionSummary& summary) const;
    // Its live execution was asked to stop and has not ended yet.
    bool isStopping(const SessionSummary& summary) const;
    bool isReachable(const Running& record) const;
    // A session on another computer that no survey has heard from yet in this run: whether its
    // computer takes what is typed is not known yet.
    bool awaitsFirstAnswer(const Running& record) const;
    // The computer is connected but did not answer the last survey: what runs there cannot be
    // told, and what is typed there may never arrive.
    bool isSilent(const MachineID& machine) const;
    // The runner's own session whose state cannot be told: live, and its computer is out of
    // reach or its agent there did not answer the last survey; or ended on its own connection
    // because that connection dropped, while its computer is out of reach.
    bool isOwnStateUnknown(const SessionSummary& summary) const;
    // Live, reachable sessions whose agent asks the person for a permission or an answer: what
    // the application badge counts.
    int blockedCount() const;
    // Some live, reachable session asks the person something or waits for their input.
    bool hasSessionWaitingForPerson() const;
    // The one rule of waiting for the person, shared by the menu and Next Waiting Session: none
    // when the record does not wait (ended, out of reach, at work or silent); true when a request
    // (a permission, a question, a failure) blocks it; false when its turn has finished.
    std::optional<bool> waitsForPerson(const Running& record) const;

    bool hasSurveyedHostedSessions() const { return hasSurveyedHosted.get(); }
    void noteHostedSurvey(bool complete);

    static bool isHostedByApplication(const Execution& execution);
    static bool isForeignView(const Execution& execution);

    // -- Launching.

    bool beginLaunch(const ProviderInstance& instance);
    void endLaunch(const ProviderInstance& instance);
    int launchesUnderWay(const ProviderInstance& instance) const;
    bool canStart(const ProviderInstance& instance) const;
    QCoro::Task<LaunchResult> launchReporting(Request request);
    QCoro::Task<std::optional<SessionKey>> launch(Request request);
    QCoro::Task<std::optional<SessionKey>> start(std::filesystem::path directory, ProviderInstance instance,
                                                 std::vector<UserProjectID> userProjects);

    // -- Availability.

    QCoro::Task<> reprobe(ProviderInstance instance);
    void setAvailability(const ProviderInstance& instance, ProviderAvailability answer);
    // Whether the start-up probe has answered for this computer's instance of the agent.
    bool hasProbed(const ProviderInstance& instance) const { return availability.get().contains(instance); }

    // -- Resuming and the launch guard.

    std::optional<std::string> resumeBlockedReason(const SessionSummary& summary) const;
    // Whether a session left nothing to resume, the one rule of the ended banner, the rows' menus,
    // the preview and the overview's cards: its row says it saved nothing, or the store holds no
    // conversation under its key (`stored` false; none while the store has not answered) and the
    // person did not stop it (a stopped agent's transcript may still be on its way to the index).
    bool savedNothing(const SessionSummary& summary, std::optional<bool> stored) const;
    // Why the session cannot be resumed, judged by that rule first.
    std::optional<std::string> resumeBlockedReason(const SessionSummary& summary, std::optional<bool> stored) const;
    QCoro::Task<std::optional<SessionKey>> resume(SessionSummary summary, std::optional<std::filesystem::path> directory);
    QCoro::Task<std::optional<SessionKey>> resumeAlongside(SessionSummary summary,
                                                           std::optional<std::filesystem::path> directory);
    QCoro::Task<LaunchGuardAnswer> launchGuard(SessionSummary summary, std::optional<std::filesystem::path> directory);
    QCoro::Task<LaunchGuardAnswer> answer(ExternalSessionSurvey survey, SessionSummary summary,
                                          std::optional<std::filesystem::path> directory);
    QCoro::Task<std::vector<ExternalSessionPrompt::Action>> actions(ExternalSession principal,
                                                                    std::vector<ExternalSession> sessions, Date now);
    QCoro::Task<Takeover> takeOver(SessionSummary summary, std::optional<std::filesystem::path> directory,
                                   std::vector<ExternalSessionPrompt::Action::Stoppable> processes);
    bool canProveStart(const ExternalSession& session) const;
    // Views the conversation's process, which runs in the person's own tmux pane `tmuxTarget`
    // on this computer, as a tab here, recorded under the summary's key. The target is resolved
    // by tmux as one argument and must still be that process's pane. None when it cannot.
    QCoro::Task<std::optional<SessionKey>> openHere(SessionSummary summary, std::string tmuxTarget, ProcessRef process,
                                                    std::optional<ExternalSessionPrompt::Action::Stoppable> proof);
    // Opens again, after a restart, the view of a conversation that runs in the person's own
    // tmux: none when a live record already holds the key or there is nothing to open.
    QCoro::Task<std::optional<SessionKey>> reopenForeignView(SessionSummary summary);
    // The machines model's name of the machine; "another computer" without one.
    std::string machineName(const std::optional<MachineID>& machine) const;
    // Whether the machines model says the machine is connected; false without the model.
    bool isConnected(const MachineID& machine) const;

    // -- Survey and turns.

    QCoro::Task<> refreshSurvey();
    // Gives each running session that writes no conversation yet the one the store holds for it.
    QCoro::Task<> findStoredThreads();
    void noteTurn(const Running& record, const std::optional<ReportedActivity>& activity);
    bool endedUnseen(const ExecutionID& execution, const std::optional<Date>& endedAt);
    void forgetTurns(const ExecutionID& execution);
    void markRead(const ExecutionID& execution);

    // -- Adoption.

    // Each agent found gets its record and view as soon as it is held, before the pass ends.
    QCoro::Task<HostedSurvey> adoptHostedSessions();
    // Start-up will adopt after the window shows (see hostedAdoptionPending); nothing without
    // tmux. Called before start(), it holds the survey loop back until the adoption is in.
    void expectHostedAdoption();
    // Whether a tab of this computer that is not running may still come back: the server's
    // reading is incomplete or has not been taken in yet.
    bool readsHostedLater() const { return hostedAdoptionPending.get() || hostedShortfall.get().has_value(); }

    // -- Machines (SessionRunner+Machines.cpp).

    // Takes one report of the machines' hosting in; the remote watcher awaits each in turn. A
    // stop (the runner stops as the application quits) ends it between two sessions.
    QCoro::Task<> handle(RemoteHostingEvent event, std::stop_token stop = {});
    // Stops the process behind a view of the person's tmux on a machine, proved when the view
    // was opened, and closes the view; false when it has no proof, its machine is not connected
    // or the process did not stop.
    QCoro::Task<bool> stopRemoteView(Running record);
    // Closes a live view of the person's tmux on a machine and waits up to 5 s for its end.
    QCoro::Task<> closeView(SessionKey key);
    bool hasViewProof(const ExecutionID& execution) const { return viewProofs_.contains(execution); }

    // -- Stopping.

    QCoro::Task<> stop(SessionKey key, StopMode mode);
    // Hangs up and waits up to stopTimeout for the end; true once it has ended. Ends with
    // CancellationError when the runner stops meanwhile.
    QCoro::Task<bool> stopAndWait(SessionKey key);
    // Waits up to stopTimeout for the end of a stop asked of the key's execution; true once it
    // has ended. A program that outlived it has its input given back and its stop forgotten.
    QCoro::Task<bool> awaitStopped(SessionKey key, ExecutionID id);
    bool canStop(const Running& record) const;
    // The key's execution has ended after the person asked it to stop.
    bool wasStopAsked(const SessionKey& key) const;
    QCoro::Task<> forget(SessionKey key);
    QCoro::Task<> releaseEndedExecution(SessionKey key);
    std::optional<RestartTarget> restartTarget(const SessionKey& key) const;
    // The key a restart of the summary's live session stops: one the runner holds, can stop
    // and can launch again where it ran; none otherwise.
    std::optional<SessionKey> restartableKey(const SessionSummary& summary) const;
    const PendingExits& exitsBeforeRecorded() const { return exitsBeforeRecorded_; }

    // -- Terminals.

    // The shell command that attaches another terminal to the key's live session; none when it
    // has ended or its host gives none.
    std::optional<std::string> attachCommand(const SessionKey& key) const;
    // Clears the scroll-back of the key's terminal, ended or not.
    void clearScrollback(const SessionKey& key);
    // The execution was found on a tmux server, or a record still runs it.
    bool mayStillRun(const ExecutionID& execution) const;

    // -- Themes (SessionRunner+Themes.cpp).

    // Resolves each session's terminal theme; absent until start-up hands it over.
    Observable<std::shared_ptr<ThemeModel>> themes;
    void setThemes(std::shared_ptr<ThemeModel> model);
    // The theme the key's terminal shows, from its own choice, user projects, project and parent.
    TerminalTheme theme(const SessionKey& key) const;
    // The look of the key's terminal for what is drawn around it: the view's own colours when it
    // has a view, else the theme's.
    TerminalAppearance terminalAppearance(const SessionKey& key) const;
    // The same for a listed conversation, its theme from the summary's own project and user projects.
    TerminalAppearance terminalAppearance(const SessionSummary& summary) const;
    void applyTheme(const SessionKey& key);
    // Re-paints every session's and every shell's terminal, after the default follows the
    // application theme.
    void applyThemes();
    // The terminal view that shows the session in its tab; none without its terminal.
    KestrowTerminalView* terminalView(const SessionKey& key) const;
    // The agents choose their palette from the terminal's colours once, as they start: the text
    // and background colours each running execution's theme had then, noted once a theme model
    // resolves them (an execution adopted before that is noted with the theme of that moment).
    struct StartColours {
        ThemeColor foreground;
        ThemeColor background;
        bool operator==(const StartColours&) const = default;
    };
    Observable<std::unordered_map<ExecutionID, StartColours>> startColours;
    // Whether the key's running agent still shows the colours it chose under an earlier theme:
    // its theme's text or background colour is no longer the one it started with.
    bool keepsEarlierColours(const SessionKey& key) const;

    // -- Quitting.

    // Each session is named as the list shows it now: by the shown summary that stands for it
    // (the open tabs), else by the name it was launched with.
    std::optional<QuitPrompt> quitPrompt(const std::vector<SessionSummary>& shown = {}, const FolderNaming& folderName = {}) const;
    QCoro::Task<bool> quit(QuitPrompt::Choice choice);
    // However the application ends: the stops asked just before take their last step first.
    QCoro::Task<> finishStops();
    // What Stop All and Quit tells of the executions the process manager could not stop.
    std::optional<UnstoppedNotice> unstoppedNotice(const std::vector<Execution>& unstopped) const;

    // -- The phone console.

    Observable<std::unordered_map<ExecutionID, ConsoleLiveState>> consoles;
    std::optional<ConsoleLiveState> consoleState(const ExecutionID& execution) const;
    // What the last probe said of Claude Code on this computer.
    std::optional<ProviderAvailability> claudeAvailability() const;
    // The Claude Code sessions the application itself runs and that have not ended, in no order.
    std::vector<ConsoleRunningSession> runningClaudeSessions() const;
    // The conversation's running session when the application itself holds it.
    std::optional<ConsoleRunningSession> runningSession(const SessionSummary& summary) const;
    // The session under exactly this key, whatever its host, ended or not.
    std::optional<ConsoleRunningSession> session(const SessionKey& launchedAs) const;
    static ConsoleRunningSession consoleSession(const Running& record);
    // Replaces the console states with what the survey says of these console executions; no
    // change tells nobody.
    void noteConsoles(const std::unordered_set<ExecutionID>& executions, const LiveSurvey& survey);
    // Lays a survey over the records: what each writes, its bridges, activity and register
    // status, the turns it took, and the phone console's executions.
    void applyToRecords(const LiveSurvey& survey);
    // Whether `survey` is the one last laid over the records as they still are.
    bool sameAsApplied(const LiveSurvey& survey) const;
    void noteHeard(const LiveSurvey& survey);
    // The conversation a resume of the summary continues: a newer segment the session was last
    // writing, or the newest resumable segment of its thread, else the summary itself.
    QCoro::Task<SessionSummary> resumeTarget(SessionSummary summary);
    QCoro::Task<ResumeOutcome> resumeIfClear(SessionSummary summary);
    QCoro::Task<StartOutcome> startReporting(std::filesystem::path folder, ProviderInstance instance,
                                             std::vector<UserProjectID> userProjects);
    // The text of the session's tmux pane now, also of an ended one while its pane is there.
    QCoro::Task<std::optional<std::string>> screen(SessionKey key);
    QCoro::Task<bool> press(SessionKey key, std::vector<TerminalKey> keys);
    // Hangs up a session the console gave up on, waits up to 8 s and forgets it once ended.
    QCoro::Task<> abandonLaunch(SessionKey key);

    // -- Agent updates (SessionRunner+Updates.cpp).

    bool canUpdateInstallation(ProviderID provider) const;
    QCoro::Task<SessionLauncher::InstallationUpdateReport> updateInstallation(ProviderID provider);

    // Text from the phone made safe for a terminal: no C0 controls but TAB and LF, no DEL, no
    // ESC, so no bracketed-paste marker can end the paste early and run what follows.
    static std::string terminalSafeText(const std::string& text);
    // Types the text into the session's terminal and sends it: pasted into its tmux pane, then
    // Enter a quarter of a second later; a session on a terminal of its own gets the text as a
    // bracketed paste, then CR. False when the key has no live record or nothing took it.
    QCoro::Task<bool> submit(SessionKey key, std::string text);
    // Puts the text into the session's prompt as submit does, without sending it.
    QCoro::Task<bool> paste(SessionKey key, std::string text);

private:
    friend struct SessionRunnerProbe;

    QCoro::Task<> surveyLoop(std::weak_ptr<SessionRunner> weak, std::stop_token stop);
    QCoro::Task<> probeAvailability(std::weak_ptr<SessionRunner> weak);
    QCoro::Task<> hostedRetryLoop(std::weak_ptr<SessionRunner> weak, std::stop_token stop);
    QCoro::Task<> take(HostedSurvey survey);
    // Starts the survey loop once, while the runner is started.
    void startSurveys();
    // Whether an adopted agent is still to be taken in; marks it taken, so that the pass's own
    // answer and its early delivery take each one once.
    bool claimsAdoption(const HostedSurvey::Adoption& adoption, const SessionKey& key);
    // Records an adopted agent with its input and output and makes its view.
    void takeAdopted(const HostedSurvey::Adoption& adoption, const SessionKey& key, std::shared_ptr<ExecutionIO> io);
    QCoro::Task<> refreshReports();
    QCoro::Task<> checkFormats(LiveSurvey survey);
    std::unordered_map<ProviderInstance, std::string> installedVersions() const;
    void tellInstalledVersions();
    Date now() const;
    QCoro::Task<Takeover> afterRefusedStop(SessionSummary summary, std::optional<std::filesystem::path> directory,
                                           std::vector<ExternalSessionPrompt::Action::Stoppable> processes);
    QCoro::Task<Takeover> resumeAfterTakeover(SessionSummary summary, std::optional<std::filesystem::path> directory);
    QCoro::Task<std::optional<std::string>> paneAddress(ExternalSession session);
    void answered(const Running& record);
    std::optional<std::string> agentVersion(const ProviderInstance& instance) const;
    void count(const UsageWeek::Event& event);
    void countLaunch(const ProviderInstance& instance, bool resumed);
    void countRan(ProviderID provider);
    void countRanOnceProbed();
    std::optional<Running> recordOf(const ExecutionID& execution) const;
    void makeView(const ExecutionID& execution, const SessionKey& key);
    // The execution's input and output, asked of the process manager on a worker (none without one).
    QCoro::Task<std::shared_ptr<ExecutionIO>> fetchIO(ExecutionID execution);
    // Keeps the execution's input and output (forgetting an earlier one's when there is none),
    // records the session as running under `key` and makes its terminal view.
    void recordRunning(Running made, const SessionKey& key, std::shared_ptr<ExecutionIO> io);
    void forgetEndedLater(const SessionKey& key);
    void noteStopAsked(const Running& record);
    // A program taken back with its stop under way: its stop is finished by the window that
    // holds the runner's hooks as if asked now, or waited for here without one, the person told
    // when the program outlives it.
    void followResumedStop(const Running& record);
    QCoro::Task<> adoptRemote(HostedSurvey survey, MachineID machine, std::stop_token stop);
    QCoro::Task<> noteAttachCommand(ExecutionID execution);
    QCoro::Task<> watchRemoteEvents(std::weak_ptr<SessionRunner> weak, std::stop_token stop);
    void noteRemoteEvent(RemoteHostingEvent event);
    std::filesystem::path remoteFolder(const SessionSummary& summary) const;
    static bool isOnMachine(const Execution& execution);
    void dropStopAsked(const ExecutionID& execution);
    void dropAttachCommand(const ExecutionID& execution);
    // Notes the colours the key's execution starts with, once, while a theme model is there.
    void noteStartColours(const SessionKey& key);

    Collaborators services_;
    bool started_ = false;
    std::unique_ptr<QObject> watcherOwner_;
    UITask elsewhereWatcher_;
    UITask hostedRetry_;
    // Executions of this computer's adoptions already taken in.
    std::set<ExecutionID> adoptionsTaken_;
    // Owns the bridge that brings each adoption to the main thread while a pass runs.
    std::unique_ptr<QObject> adoptionOwner_;
    // Gives the start-up pass up once the runner stops: the rest stays in tmux for the next run.
    std::stop_source adoptionStop_;
    // Stopped by stop(): the waits for stopped programs to end (stopAndWait) end with it.
    std::stop_source stopWaits_;
    std::unordered_map<ProviderInstance, int> launching_;
    std::unordered_map<ExecutionID, std::shared_ptr<ExecutionIO>> io_;
    mutable RecordIndex recordIndex_;
    // The proof of the process behind each view on a machine, so that a stop acts on that one.
    std::unordered_map<ExecutionID, ExternalSessionPrompt::Action::Stoppable> viewProofs_;
    UITask remoteWatcher_;
    std::unique_ptr<QObject> remoteWatcherOwner_;
    std::deque<RemoteHostingEvent> pendingRemoteEvents_;
    PendingExits exitsBeforeRecorded_;
    std::set<ExecutionID> stoppedOnPerson_;
    // The latest turn end each execution reported, and when this runner was made: an end newer
    // than both is an answer even when no look fell inside its turn.
    std::map<ExecutionID, Date> turnEnds_;
    Date madeAt_ = std::chrono::system_clock::now();
    std::set<ExecutionID> pastStartup_;
    // The sessions whose last lookups found no conversation, or no activity since the start.
    FruitlessLookups threadlessLookups_;
    FruitlessLookups unstartedLookups_;
    // The revision of `running` the last reports were asked for: while it stands, the requests
    // would be the same, and the launcher can tell whether its answer would be too.
    std::optional<std::uint64_t> reportsAskedAt_;
    // When the same records meet the same store again, the last format check's executions and
    // the conversation lookups' nothing hold: `running`'s revision and the store's change count
    // at the last check that asked the store nothing new.
    struct SettledAt {
        std::uint64_t records = 0;
        std::uint64_t store = 0;
        bool operator==(const SettledAt&) const = default;
    };
    std::optional<std::pair<SettledAt, FormatWatch::Executions>> formatsSettled_;
    std::optional<SettledAt> threadsSettled_;
    // The last survey laid over the records, with `running`'s revision just after and the count of
    // turn states forgotten then: the same survey over the same records changes none of them and
    // takes no turn, so an idle survey walks no record.
    struct AppliedSurvey {
        LiveSurvey survey;
        std::uint64_t records = 0;
        std::uint64_t turnsForgotten = 0;
    };
    std::optional<AppliedSurvey> appliedSurvey_;
    std::uint64_t turnsForgotten_ = 0;
    std::vector<UITask> chores_;
    std::vector<UITask> windingDown_;
};

}  // namespace kestrow
