#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Console/ConsoleCommand.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleListing.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowCore/Hosting/HostedSurvey.h"
#include "KestrowCore/Launching/StartupQuestionPresser.h"
#include "KestrowCore/Launching/StartupQuestionScreen.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/ExitStatus.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/TierActivity.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Phone/ConsoleRunningSession.h"
#include "KestrowUI/Phone/PhoneConsoleLog.h"
#include "KestrowUI/Phone/PhoneConsoleSettings.h"
#include "KestrowUI/Phone/PhoneConsoleState.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

class PhoneConsoleProcess;
class PhoneConsoleProjects;
class PhoneConsoleSessions;
class ProjectFileSystem;
class RemoteControlNameStore;
class SessionStore;
class UserDefaults;

// The phone console: the application's own Claude Code session with Remote Control, which the
// person reaches from the Claude app. One for the application, held by every window's model.
// It follows the "PhoneConsole" setting: switched on, it opens the console socket, takes back the
// console an earlier run left or launches one, lets that console alone send requests and watches
// it until Remote Control is up; it keeps it current on a two-second tick, restarts it when it
// fails and gives up when it fails too often. Switched off, it withdraws the console's access,
// stops it and closes the socket. Every message relayed from the phone is answered here, one at
// a time, in the order it came.
//
// Main thread only. The console's process is worked off it, through the process port; every
// wait goes through the injected clock. Its tasks end with it.
class PhoneConsole {
public:
    // Where the console stands. The reasons are whole sentences for the person; `Running`
    // carries the name the session is listed under in the Claude app.
    struct Restarting {
        std::string reason;
        bool operator==(const Restarting&) const = default;
    };
    struct Running {
        std::string name;
        bool operator==(const Running&) const = default;
    };
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct GaveUp {
        std::string reason;
        bool operator==(const GaveUp&) const = default;
    };
    // The setting is off.
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    // The agent started but its remote control did not come up within a minute.
    struct NotUp {
        bool operator==(const NotUp&) const = default;
    };
    using Status = std::variant<Restarting, Running, Unavailable, GaveUp, Off, Starting, NotUp>;
    using Instant = AwaitableClock::Instant;

    // The console this controller owns.
    struct Current {
        ExecutionID execution;
        // The launch resumed the saved conversation.
        bool resumed = false;
        bool isUp = false;
        // The build whose console instructions the conversation began or was last cleared with.
        std::optional<std::string> promptBuild{};
        // The session id before the pending "/clear"; none while none is pending or when it was
        // unknown. A clear is pending from its first typing (`clearTypedAt`) until it is seen to
        // take or is given up.
        std::optional<ProviderSessionID> clearedFrom{};
        std::optional<std::string> helper{};
        std::optional<Instant> upAt{};
        bool restartWhenIdle = false;
        bool wantsClear = false;
        std::optional<Instant> clearTypedAt{};
        int clearTries = 0;
        bool operator==(const Current&) const = default;
    };

    // The person's answer to the console's own startup question, from the settings.
    struct Choose {
        std::string label;
        bool operator==(const Choose&) const = default;
    };
    struct Tick {
        std::set<std::string> labels;
        bool operator==(const Tick&) const = default;
    };
    struct RejectAll {
        bool operator==(const RejectAll&) const = default;
    };
    using OwnAnswer = std::variant<Choose, Tick, RejectAll>;

    // The last numbered list sent to the phone, so that a number, "more" or an old list refers
    // to what the phone shows.
    struct LastListing {
        struct Recent {
            bool operator==(const Recent&) const = default;
        };
        struct Search {
            std::string text;
            bool operator==(const Search&) const = default;
        };
        // The places where a session can start.
        struct StartPlaces {
            bool operator==(const StartPlaces&) const = default;
        };
        // The places typed words name or come near; a number starts there or lists its sessions.
        struct PlaceMatches {
            std::string words;
            bool isNear = false;
            bool starting = false;
            bool operator==(const PlaceMatches&) const = default;
        };
        struct SessionsIn {
            ConsolePlace place;
            bool operator==(const SessionsIn&) const = default;
        };
        using Kind = std::variant<Recent, Search, StartPlaces, PlaceMatches, SessionsIn>;

        ConsoleListing listing;
        // One for each item: the section it is shown under.
        std::vector<std::optional<ConsoleSection>> sections;
        Kind kind;
        // The place behind each listed scope, for a listing of places; the first of a scope counts.
        std::vector<ConsolePlace> places{};
        // The first prompt of the "new" that made it, taken by the first number that starts a session.
        std::optional<std::string> prompt{};

        const ConsolePlace* place(const ConsoleScope& scope) const;
        bool operator==(const LastListing&) const = default;
    };

    // Where new sessions can start, gathered afresh for each command that needs them.
    struct Places {
        std::vector<ConsolePlace> projects;
        // Every folder with a listed session, newest first.
        std::vector<ConsolePlace> folders;
        // The folders of the sessions the list shows first; only when asked for.
        std::vector<ConsolePlace> recentFolders;
        bool operator==(const Places&) const = default;
    };

    // Whether a folder is there to start in, and the repository it belongs to.
    struct FolderLook {
        enum class Kind { there, missing, notAnswering };
        Kind kind = Kind::missing;
        std::optional<std::string> repository{};
        bool operator==(const FolderLook&) const = default;
    };

    // A session the phone started or resumed, followed until it is in the Code list or the reply
    // must go.
    struct PhoneLaunch {
        SessionKey key;
        // Written for the phone.
        std::string folder;
        std::string folderForLog;
        std::string path;
        std::optional<std::string> project{};
        // Typed in once the session is ready.
        std::optional<std::string> prompt{};
        std::optional<SessionSummary> resumed{};
        bool operator==(const PhoneLaunch&) const = default;
    };

    // The one launch that waits at the Mac on a startup question, or on a screen that is none.
    struct WaitingLaunch {
        using Screen = std::variant<StartupMenu, std::string>;
        PhoneLaunch launch;
        Screen screen;
        Instant since{};
        // When the present screen was first seen: an answer is pressed no sooner than 1.5 s after.
        Instant shownAt{};
        // The phone was shown it: no other launch takes its place.
        bool isRelayed = false;
        bool operator==(const WaitingLaunch&) const = default;
    };

    struct Ports {
        std::shared_ptr<PhoneConsoleProcess> process;
        std::shared_ptr<PhoneConsoleSessions> sessions;
        // The stored sessions the answers list and resume; none lists only what runs.
        std::shared_ptr<SessionStore> store;
        // The sessions open as tabs, in tab order; empty without windows.
        std::function<std::vector<SessionKey>()> openSessions;
        DayCalendar calendar = DayCalendar::current();
        // Without a listener the console can run, but no message reaches it.
        std::shared_ptr<ConsoleListener> listener;
        PhoneConsoleSettings settings;
        // The hook helper each launch hands the console; none: the console cannot run.
        std::optional<std::filesystem::path> helper;
        std::filesystem::path socket;
        // The console folder: where the console runs and "state.json" is kept.
        std::filesystem::path folder;
        // Makes the folders "new folder" asks for; none makes none.
        std::shared_ptr<ProjectFileSystem> files;
        // The person's projects, listed as places and joined by new sessions; none: folders only.
        std::shared_ptr<PhoneConsoleProjects> projects;
        // The person's home folder, for the paths written in the replies.
        std::string home;
        // The Remote Control name the console is listed under.
        std::string name = "Moorwick";
        // This application's version; none when unknown.
        std::optional<std::string> build;
        // Where the log and the started-anew notice are kept; none keeps them in memory.
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<AwaitableClock> clock = std::make_shared<TimerAwaitableClock>();
        // The dates of the log's entries.
        std::function<Date()> date = [] { return std::chrono::system_clock::now(); };
        bool ticks = true;
    };

    static constexpr const char* socketFailurePrefix = "Moorwick couldn't open the console's socket: ";
    static constexpr const char* noHelper =
        "Moorwick's helper is missing from the app, so the console can't reach it.";
    static constexpr const char* noTmuxPrefix = "Needs Moorwick's own tmux, which isn't running: ";
    static constexpr const char* noClaude = "Needs Claude Code, which wasn't found on this Mac.";
    static constexpr const char* unreadableTmux =
        "Moorwick's tmux server couldn't be read, so a console that may still run there was not started again";
    static constexpr const char* wouldNotStop =
        "The console a previous launch left would not stop, so another was not started beside it.";
    static constexpr const char* gaveUpPrefix = "Stopped after three failed starts: ";
    static constexpr const char* trustLabel = "Yes, I trust this folder";
    static constexpr const char* notYetHere =
        "Moorwick can't do that from the phone in this version yet. Write \"help\" to see what you can write.";

    static constexpr Duration tickPause = std::chrono::seconds(2);
    static constexpr Duration watchPause = std::chrono::milliseconds(500);
    static constexpr Duration lateWatchPause = std::chrono::seconds(10);
    static constexpr Duration upWithin = std::chrono::seconds(60);
    static constexpr Duration trustPressAfter = std::chrono::milliseconds(1500);
    static constexpr int trustPresses = 3;
    static constexpr Duration endLook = std::chrono::milliseconds(200);
    static constexpr Duration attentionWait = std::chrono::seconds(30);
    static constexpr Duration wantedClearAfter = std::chrono::seconds(2);
    static constexpr Duration clearCheckAfter = std::chrono::seconds(10);
    static constexpr int clearTries = 3;
    static constexpr int routineClearAfter = 25;
    static constexpr Duration enterAfterClear = std::chrono::milliseconds(400);
    static constexpr std::array<Duration, 3> restartDelays{std::chrono::seconds(5), std::chrono::seconds(30),
                                                           std::chrono::seconds(300)};
    static constexpr Duration failureWindow = std::chrono::seconds(600);
    // A reply leaves within the console's answer budget: a follow stops looking this long after
    // the message came.
    static constexpr Duration followFor = std::chrono::seconds(17);
    static constexpr Duration followPause = std::chrono::milliseconds(250);
    // Past it an answer gives way to the fallback, so the phone is never left without one.
    static constexpr Duration answerDeadline = std::chrono::seconds(19);
    static constexpr Duration textScreenLimit = std::chrono::seconds(10);
    static constexpr Duration machineTextScreenLimit = std::chrono::seconds(30);
    static constexpr Duration laterPause = std::chrono::seconds(1);
    static constexpr int laterChecks = 600;
    static constexpr Duration waitingWatchPause = std::chrono::seconds(30);
    static constexpr Duration waitingLimit = std::chrono::seconds(600);
    static constexpr Duration answerSettle = std::chrono::milliseconds(1500);
    static constexpr Duration pressDeadline = std::chrono::seconds(5);
    static constexpr Duration pressSettle = std::chrono::milliseconds(120);
    static constexpr Duration questionLeavesWithin = std::chrono::seconds(3);
    static constexpr int questionLeavesReads = 12;
    static constexpr Duration folderLookWithin = std::chrono::seconds(2);
    static constexpr std::size_t placeSessionsLimit = 50;
    static constexpr const char* missingPlace = "A place that isn't there any more";
    static constexpr const char* insideAgentData = "It would be inside an agent's own data, which Moorwick never changes";
    static constexpr int storeLimit = 400;
    static constexpr std::size_t recentLimit = 50;
    static constexpr int searchLimit = 200;
    static constexpr std::size_t matchesKept = 30;
    static constexpr const char* unlistedSession = "A session that isn't listed any more";
    static constexpr const char* endedAtStart = "It ended as soon as it started. Its tab at the Mac says why.";

    // A console with nothing to drive: it stays off (views and their tests).
    PhoneConsole();
    explicit PhoneConsole(Ports ports);
    ~PhoneConsole();
    PhoneConsole(const PhoneConsole&) = delete;
    PhoneConsole& operator=(const PhoneConsole&) = delete;

    // Reads what the console kept (off the main thread), then follows the setting from its
    // present value: the consoles an earlier run left in the tmux server are taken back or
    // stopped, and one is launched when none is taken back. A second call does nothing.
    void start(std::vector<HostedSurvey::Adoption> adopting = {});
    // Called whenever the "PhoneConsole" setting changes.
    void switched(bool on);
    // The reply to one message typed to the console on the phone.
    QCoro::Task<std::string> respond(std::string message);
    // The reply to one command.
    QCoro::Task<std::string> answer(ConsoleCommand command);
    // The folder "new folder" makes folders in, as the phone shows it.
    std::string parentFolderShown() const;
    // The running Claude Code sessions as the phone lists them: open tabs first, in tab order,
    // then newest launch first.
    std::vector<ConsoleRunningSession> orderedRunning() const;
    // The session's row: named as the Code list names it, with what it is doing or when it was used.
    QCoro::Task<ConsoleRow> row(SessionKey key, std::optional<ConsoleSection> section);
    // The rows of sessions, in their order, each under its section.
    using SectionedKey = std::pair<SessionKey, std::optional<ConsoleSection>>;
    QCoro::Task<std::vector<ConsoleRow>> sessionRows(std::vector<SectionedKey> wanted);
    // The sentence a failure is reported with.
    static std::string reason(const KestrowError& error);
    // Presses the person's answer to `ownQuestion` into the console's terminal.
    void answerOwnQuestion(const OwnAnswer& answer);
    // After giving up: stops what an earlier run left running, then launches.
    void tryAgain();
    void dismissStartedAnew();
    // One line in the console log.
    void note(const std::string& text);

    // This computer's name for console texts: PRETTY_HOSTNAME of /etc/machine-info, else the
    // host name, else "this Mac". Reads a file: not on the main thread.
    static std::string thisComputerName(const std::filesystem::path& machineInfo = "/etc/machine-info");
    // The running consoles on this computer among the adopted executions, newest first.
    static std::vector<Execution> consoles(const std::vector<HostedSurvey::Adoption>& adoptions);
    // How a console ended, in words without a final period.
    static std::string describe(const std::optional<ExitStatus>& exit);

    const std::optional<Current>& current() const { return current_; }
    bool isLaunching() const { return isLaunching_; }
    const std::vector<ExecutionID>& leftRunning() const { return leftRunning_; }
    const std::optional<PhoneConsoleState>& savedState() const { return savedState_; }
    int commandsSinceClear() const { return commandsSinceClear_; }
    bool isAnswering() const { return isAnswering_; }
    const std::optional<LastListing>& lastListing() const { return lastListing_; }
    const std::optional<WaitingLaunch>& waiting() const { return waiting_; }
    // The sessions followed in the background until they are up.
    std::vector<SessionKey> followed() const;
    const std::vector<std::string>& nextReplyLeads() const { return nextReplyLeads_; }
    // The name while running, else none.
    std::optional<std::string> nameInCodeList() const;

    Observable<Status> status{Off{}};
    // The startup question of the console's own session that waits for the person's answer in
    // the settings.
    Observable<std::optional<StartupMenu>> ownQuestion;
    // The console's screen while its start-up is late.
    Observable<std::optional<std::string>> startupScreen;
    Observable<std::vector<PhoneConsoleLog::Entry>> log;
    // A saved conversation could not be resumed and a new one began: a notice until dismissed.
    Observable<bool> startedAnew{false};

private:
    bool isOn() const { return ports_.settings.isOn && ports_.settings.isOn(); }
    Instant now() const { return ports_.clock->now(); }
    // Starts a main-thread task that ends with the console at the latest.
    void spawn(const char* name, std::function<QCoro::Task<>(std::stop_token)> body);

    QCoro::Task<> begin(std::vector<HostedSurvey::Adoption> adopting, std::stop_token stop);
    QCoro::Task<bool> openSocket(std::stop_token stop);
    QCoro::Task<> closeSocketWhileOff(std::stop_token stop);
    void followEvents();
    void answerRequests();
    // Makes the console the owned one and starts the tick when it does not run.
    void own(Current console);
    QCoro::Task<> tickLoop(std::stop_token stop);

    QCoro::Task<> takeBack(std::vector<HostedSurvey::Adoption> adoptions, std::stop_token stop);
    QCoro::Task<> replace(std::vector<ExecutionID> executions, std::stop_token stop);
    QCoro::Task<> launch(std::stop_token stop);
    void launchFailed(const std::exception& error);
    void watchStartup(const ExecutionID& execution);
    QCoro::Task<> watch(ExecutionID execution, std::stop_token stop);
    bool isOwnFolderTrust(const StartupMenu& menu) const;
    void cameUp(const ExecutionID& execution);
    QCoro::Task<bool> stopAll(std::vector<ExecutionID> executions, std::stop_token stop);
    QCoro::Task<bool> waitForEnd(ExecutionID execution, int looks, std::stop_token stop);
    StartupQuestionPresser presser(const ExecutionID& execution) const;
    QCoro::Task<> pause(Duration duration, std::stop_token stop);

    QCoro::Task<> tick(std::stop_token stop);
    QCoro::Task<bool> isStillCurrent(ExecutionID execution, std::stop_token stop);
    void saveState(const ExecutionID& execution);
    QCoro::Task<> clear(ExecutionID execution, std::stop_token stop);

    // The answers (PhoneConsole+Answers.cpp, +Rows.cpp, +Resume.cpp).
    QCoro::Task<> answerQueued(std::stop_token stop);
    Date today() const { return ports_.date(); }

    // What a kept Remote Control name is stored under: an entry (a conversation) and its machine.
    using NameAsk = std::pair<std::string, std::optional<MachineID>>;
    // The kept names read so far; a failed read is kept as none.
    using KeptNames = std::map<NameAsk, std::optional<std::string>>;
    // What the rows of sessions are made of, read off the main thread: each session's stored
    // summary (none when it has none), in the rows' order, and the kept names read with them.
    struct RowReads {
        std::vector<std::optional<SessionSummary>> summaries;
        KeptNames names;
    };
    // The recent listing, and what its first page's rows are made of, read with it.
    struct RecentListing {
        LastListing last;
        RowReads firstPage;
    };
    // Each key's stored session, read together; a failed read counts as none. Off the main thread.
    static std::vector<std::optional<SessionSummary>> storedByKey(const SessionStore& store,
                                                                  const std::vector<SessionKey>& keys);
    // The name a stored row is shown under unless it runs: its conversation's kept name.
    static std::optional<NameAsk> keptNameAsk(const SessionSummary& summary);
    // Reads the names asked that `names` has not read yet. Off the main thread.
    static void readKeptNames(const RemoteControlNameStore& store, const std::vector<NameAsk>& asks, KeptNames& names);
    // The running session a row shows, and the kept name the row is named by.
    std::optional<ConsoleRunningSession> runningRow(const SessionKey& key,
                                                    const std::optional<SessionSummary>& summary) const;
    static std::optional<NameAsk> nameAsk(const std::optional<ConsoleRunningSession>& running,
                                          const std::optional<SessionSummary>& summary);
    QCoro::Task<std::vector<ConsoleRow>> madeRows(std::vector<SectionedKey> wanted, RowReads read);

    QCoro::Task<std::string> listRecent();
    QCoro::Task<std::string> more();
    QCoro::Task<std::string> search(std::string text);
    QCoro::Task<std::string> resumeMatching(std::string words);
    QCoro::Task<std::string> pick(int number);
    QCoro::Task<RecentListing> recentListing();
    QCoro::Task<std::vector<ConsoleRow>> rows(ConsoleListing::Range range, LastListing last);
    QCoro::Task<std::string> render(LastListing last, ConsoleListing::Range range);
    QCoro::Task<std::string> redo(LastListing last, std::optional<std::string> prompt = std::nullopt);
    QCoro::Task<std::pair<std::vector<SessionSummary>, bool>> matches(std::string words);
    QCoro::Task<std::optional<SessionSummary>> stored(SessionKey key);
    QCoro::Task<std::optional<std::string>> listedName(ConsoleRunningSession running);
    std::string phoneName(const ConsoleRunningSession& running, const std::optional<SessionSummary>& summary) const;
    QCoro::Task<std::optional<std::string>> keptName(std::string conversation, std::optional<MachineID> machine);
    std::string machineName(const SessionSummary& summary) const;
    std::string folderName(const SessionSummary& summary) const;
    QCoro::Task<std::string> resume(SessionKey key);
    QCoro::Task<std::string> alreadyRunning(ConsoleRunningSession running);
    QCoro::Task<std::string> resumedReply(ConsoleRunningSession running, SessionSummary summary);
    QCoro::Task<std::string> resuming(std::optional<ConsoleRunningSession> running, SessionSummary summary);
    std::string launchPath(const SessionSummary& summary) const;

    // Places and new sessions (PhoneConsole+Places.cpp, +New.cpp).
    QCoro::Task<std::string> listMatching(std::string words);
    QCoro::Task<std::string> placeListing(std::string words, bool starting, std::optional<std::string> prompt,
                                          std::optional<Places> among);
    QCoro::Task<std::string> listSessions(ConsolePlace place);
    std::optional<std::string> takeListingPrompt();
    QCoro::Task<Places> places(bool withCurrentTier);
    // Whether each of `sessions` is in the current tier; the answer holds for those sessions alone.
    QCoro::Task<std::function<bool(const SessionSummary&)>> currentTier(std::vector<TierActivity::Judged> judging);
    static std::vector<TierActivity::Judged> judged(const std::vector<SessionSummary>& sessions);
    QCoro::Task<std::vector<SessionSummary>> storedSessions(SessionFilter filter);
    ConsolePlace folderPlace(const ProjectKey& key) const;
    std::string folderName(const ProjectKey& key) const;
    std::string machineName(const MachineID& machine) const;
    QCoro::Task<std::string> newList(std::optional<std::string> prompt);
    QCoro::Task<std::string> newNumbered(int number, std::optional<std::string> prompt);
    QCoro::Task<std::string> newMatching(std::string words, std::optional<std::string> prompt);
    QCoro::Task<std::string> newFolder(std::string name, std::optional<std::string> prompt);
    QCoro::Task<std::string> startIn(ConsoleScope scope, std::optional<std::string> prompt);
    QCoro::Task<std::string> startIn(ProjectKey key, std::optional<UserProject> from, std::optional<std::string> prompt);
    // The person's projects (`Ports::projects`): as places, and beside a session's name.
    std::vector<ConsolePlace> projectPlaces() const;
    std::vector<std::string> shownProjects(const std::optional<SessionSummary>& summary, bool besidesFolder) const;
    // A folder's computer is this one, or one the machines show.
    bool usable(const std::optional<MachineID>& machine) const;
    QCoro::Task<FolderLook> look(ProjectKey key);
    std::string displayPath(const ProjectKey& key) const;

    // Following launches, holding and answering them (PhoneConsole+Follow.cpp, +Waiting.cpp).
    QCoro::Task<std::string> follow(PhoneLaunch launch, std::optional<std::string> lead = std::nullopt);
    QCoro::Task<std::string> upReply(PhoneLaunch launch, Instant deadline);
    QCoro::Task<bool> typeFirstPrompt(PhoneLaunch launch, std::stop_token stop);
    void followLater(PhoneLaunch launch);
    QCoro::Task<> keepFollowing(PhoneLaunch launch, std::stop_token stop);
    QCoro::Task<> followLate(PhoneLaunch launch, std::uint64_t token, std::stop_token stop);
    bool hold(const PhoneLaunch& launch, WaitingLaunch::Screen screen, bool relayed);
    QCoro::Task<> watchWaiting(std::stop_token stop);
    void release(const WaitingLaunch& waiting, bool fromItsWatch);
    void letGoOfLaunches();
    QCoro::Task<std::optional<WaitingLaunch>> review(WaitingLaunch waiting, bool fromItsWatch, std::stop_token stop);
    QCoro::Task<bool> mayStop(PhoneLaunch launch, std::optional<WaitingLaunch::Screen> showing, std::stop_token stop);
    QCoro::Task<> timeOut(WaitingLaunch waiting, bool fromItsWatch, std::stop_token stop);
    // True once it is stopped. Its own follower keeps running to tell the phone.
    QCoro::Task<bool> abandon(PhoneLaunch launch, std::stop_token stop, bool byItsFollower = false);
    QCoro::Task<std::string> answerWhileWaiting(std::string message, WaitingLaunch waiting);
    std::string relay(const WaitingLaunch& waiting, std::optional<std::string> lead);
    QCoro::Task<std::string> cancel(WaitingLaunch waiting);
    QCoro::Task<std::string> abandonFor(WaitingLaunch waiting, ConsoleCommand command);
    QCoro::Task<std::string> press(OwnAnswer answer, StartupMenu menu, WaitingLaunch waiting);
    QCoro::Task<> questionLeaves(StartupMenu menu, SessionKey key);
    QCoro::Task<std::optional<StartupMenu>> menuOnScreen(SessionKey key, std::stop_token stop);
    QCoro::Task<> rest(Duration duration, std::stop_token stop);
    QCoro::Task<> keepAnswerInBudget(ConsoleListener::Request request, std::stop_token stop);

    QCoro::Task<> stopConsole(ExecutionID execution, std::stop_token stop);
    void ended(const ExecutionID& execution, const std::optional<ExitStatus>& exit);
    void failed(const std::string& reason);
    bool isCurrent(const ExecutionID& execution) const { return current_ && current_->execution == execution; }

    Ports ports_;
    bool hasStarted_ = false;
    std::optional<Current> current_;
    std::vector<ExecutionID> leftRunning_;
    bool isLaunching_ = false;
    bool socketOpen_ = false;
    bool isOpeningSocket_ = false;
    std::optional<PhoneConsoleState> savedState_;
    bool isSavingState_ = false;
    std::vector<Instant> failures_;
    std::optional<std::string> lastFailure_;
    bool startAnewNext_ = false;
    Instant startedAt_{};
    bool isStopping_ = false;
    bool isPressingOwnAnswer_ = false;
    int ownAnswers_ = 0;
    bool isAnswering_ = false;
    std::optional<Instant> answerStartedAt_;
    std::optional<LastListing> lastListing_;
    std::optional<WaitingLaunch> waiting_;
    UITask waitingWatch_;
    std::map<SessionKey, UITask> followers_;
    std::map<SessionKey, std::uint64_t> followerTokens_;
    std::uint64_t nextFollowerToken_ = 0;
    std::vector<std::string> nextReplyLeads_;
    // The project records of the folders the places listed, for their names and repositories.
    std::map<ProjectKey, ProjectRef> knownFolders_;
    std::deque<ConsoleListener::Request> queued_;
    UITask answerTask_;
    // The answer loop's stop: every wait of an answer ends with the console.
    std::stop_token answerStop_;
    int commandsSinceClear_ = 0;
    std::optional<Instant> waitingSince_;
    UITask restartTask_;
    UITask startupTask_;
    UITask tickTask_;
    // Short tasks: switching, stops, discards, answers. Dropped once finished.
    std::vector<UITask> chores_;
    // Owns the bridges of the socket's requests and the process events, which end with it.
    std::unique_ptr<QObject> lifetime_;
};

}  // namespace kestrow
