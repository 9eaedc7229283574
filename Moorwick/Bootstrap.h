#pragma once

#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/Services/CoreServices.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowUI/Base/Observable.h"
#include "Moorwick/BootstrapSteps.h"
#include "KestrowUI/Sessions/IndexStatus.h"
#include "Moorwick/WindowRegistering.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrow {

class AppSettings;
class AppUpdates;
class AwaitableClock;
class FileServices;
class FormatWatch;
class PlanUsageWatch;
class RemoteMachines;
class QuitUpdates;
class UsageCounters;
class BufferStoreQuitFiles;
class MachinesModel;
class OpenSessions;
class RunnerQuitSessions;
class SessionLauncher;
class SettingsWindow;
class SessionRunner;
class TerminalViewRegistry;
class ThemeModel;
class UserProjects;

// The one object per process that owns what start-up builds. run() puts the application together
// in a fixed order: the launch checks, the login-shell environment, the configuration, the
// private tmux server, git, the agents, the core service container, the terminal views, the
// session runner (started, with the sessions the private tmux server still holds taken back), the
// themes, the open sessions, the window registry, and then, once the first window's list is drawn,
// the first index pass. The start-up view follows its observed members and switches by itself.
//
// Main thread only. States only move forward: created, starting, then running (the registry is
// published) or failed; there is no retry.
class Bootstrap {
public:
    explicit Bootstrap(std::shared_ptr<BootstrapSteps> steps);
    ~Bootstrap();
    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    // Start-up. Only the first call works; a call made while it is suspended, or after it, returns
    // at once. Never throws: a failure is recorded (failure()).
    QCoro::Task<> run();

    // Observed members, in the order start-up publishes them.
    const std::shared_ptr<const CoreServices>& services() const { return services_.get(); }
    const std::shared_ptr<SessionRunner>& runner() const { return runner_.get(); }
    const std::shared_ptr<ThemeModel>& themes() const { return themes_.get(); }
    const std::shared_ptr<WindowRegistering>& windows() const { return windows_.get(); }
    const std::shared_ptr<TerminalViewRegistry>& terminals() const { return terminals_; }
    const std::shared_ptr<OpenSessions>& openSessions() const { return openSessions_; }
    bool isIndexing() const { return isIndexing_.get(); }
    const std::optional<KestrowError>& failure() const { return failure_.get(); }

    // What keeps start-up from the session database, found before the store opens it, while
    // start-up waits for the person's word: what is wrong, in words, where the file would be
    // kept, and which answers the problem offers (DatabaseProblem).
    struct DatabaseDamage {
        std::string reason;
        std::filesystem::path aside;
        DatabaseProblem::Kind kind = DatabaseProblem::Kind::damaged;
        // Whether sessions may run in the private tmux server meanwhile: not on a new home whose
        // database could not even be made while that server holds none.
        bool sessionsRun = true;
        bool operator==(const DatabaseDamage&) const = default;
    };
    const std::optional<DatabaseDamage>& damagedDatabase() const { return damagedDatabase_.get(); }
    // The person's answer to a damaged database or a newer version's: start-up moves it aside
    // (kept) and goes on with a new index, which takes back the sessions the private tmux server
    // still runs.
    void startNewIndex();
    // The person's answer to a busy or unwritable database: start-up checks it again.
    void retryDatabase();

    IndexStatus& indexStatus() { return *indexStatus_; }
    const IndexStatus& indexStatus() const { return *indexStatus_; }
    // The person's settings, once start-up has read them; shared by every window.
    const std::shared_ptr<AppSettings>& settings() const { return settings_; }
    // The user's own tmux, which the session runner views panes of; none when there is none.
    const std::optional<TmuxNavigator>& userTmux() const { return userTmux_; }
    // Why sessions run in process, when tmux is not usable: the runner's hosting notice.
    const std::optional<std::string>& hostingNotice() const { return hostingNotice_; }

    // The error a thrown failure is recorded as: itself when it is a KestrowError, else one that
    // carries its description.
    static KestrowError recordedError(const std::exception_ptr& thrown);
    // Whether a failure is a thread that could not be started, which passes when threads end.
    static bool isWantOfThreads(const std::exception_ptr& thrown);
    // The text of "bootstrap failed: …": the underlying description of a KestrowError (or "—"
    // without one), the description of any other error.
    static std::string failureText(const std::exception_ptr& thrown);

private:
    // Records a start-up failure: indexing ends, the index settles, the failure is set and, once
    // the window registry exists, handed to every window.
    void fail(const KestrowError& error);
    void failWith(const std::exception_ptr& thrown);
    // Shows the problem and waits for startNewIndex() (then moves the file aside) or
    // retryDatabase(). False when start-up ends instead: the bootstrap went, or the file could
    // not be moved (recorded).
    QCoro::Task<bool> answerDatabaseProblem(std::filesystem::path file, DatabaseProblem problem,
                                            std::filesystem::path aside, bool sessionsRun = true);
    // Damage SQLite met after start: said in every window, once.
    void tellDamageWhileRunning(const std::string& description);
    QCoro::Task<> settleIndexThenMark(std::shared_ptr<const CoreServices> services);
    // Hands the private server's answer to the process manager once it comes, then says who holds
    // the sessions (the log, the runner's notice, the usage counters).
    QCoro::Task<> hostWhenTmuxAnswers(QCoro::Task<TmuxServer::Availability> answer,
                                      std::shared_ptr<const CoreServices> services, CoreConfiguration configuration);
    // The runner's collaborators from the container and the system adapters.
    SessionRunner::Collaborators runnerCollaborators(const CoreServices& services,
                                                     std::shared_ptr<const WallClock> clock) const;
    // The runner and the themes go to the quit guard: the running-sessions question, the stops,
    // and the theme writes still waiting.
    void handRunnerToQuitGuard();
    // A quit tells no program the colours of a view that goes with it.
    void dropProgramColoursOnQuit();
    void endMachinesOnQuit(const std::shared_ptr<RemoteMachines>& machines);
    void registerThemeFlush();
    // The runner's format watch, reading the indexer's parse health every 10 s.
    void watchFormats(const CoreServices& services, const std::shared_ptr<const WallClock>& clock);
    // The agents' tool updates, for the Agents pane.
    void shareAgentUpdates(const CoreServices& services, const std::shared_ptr<SessionRunner>& runner);
    // The plan-usage watch: the agents' files every 5 s, their server checks when due, the runner's reports.
    void watchPlanUsage(const CoreServices& services, const std::shared_ptr<FormatWatch>& formats,
                        const std::shared_ptr<const WallClock>& clock);
    // The open sessions, ordered as the settings say and following that setting.
    void shareUpdates(const std::shared_ptr<AppUpdates>& updates);
    void countUsageOf(SessionRunner& runner);
    void makeOpenSessions();
    // The terminals take the Alt-as-Meta and clipboard settings now and follow them.
    void followTerminalSettings();
    // The launcher gets the extra arguments now (awaited) and after every change.
    QCoro::Task<> deliverExtraArguments(std::shared_ptr<SessionLauncher> launcher);
    // The parent of folders made from the phone, when none is stored, looked for off this thread.
    void lookForDefaultNewFoldersParent(const std::filesystem::path& home);
    // "Settings…" everywhere opens the one settings window, made at the first opening.
    void installSettingsWindow(const std::filesystem::path& home);
    void makeSettingsWindowAfterFirstList();
    // Takes back what the private tmux server holds, off the main thread, then starts the phone
    // console with the consoles found there.
    void adoptHostedSessionsThenStartPhone(const std::shared_ptr<SessionRunner>& runner);
    // This computer's project files for the editors, the file panels and new folders.
    std::shared_ptr<FileServices> makeFileServices(const CoreServices& services, const std::filesystem::path& home) const;
    void seedMachines(const std::shared_ptr<const CoreServices>& services);
    std::shared_ptr<PhoneConsole> makePhoneConsole(const CoreServices& services, const CoreConfiguration& configuration,
                                                   const std::filesystem::path& home,
                                                   std::shared_ptr<SessionRunner> runner,
                                                   std::shared_ptr<UserProjects> projects,
                                                   const std::string& computerName) const;

    std::shared_ptr<BootstrapSteps> steps_;
    // The tasks start-up leaves running end their work when the bootstrap goes.
    std::unique_ptr<QObject> lifetime_;
    // The plan-usage watch this start-up shared, which the shared slot owns.
    std::weak_ptr<PlanUsageWatch> planUsage_;
    std::shared_ptr<AppUpdates> updates_;
    std::unique_ptr<QuitUpdates> quitUpdates_;

    ObservableAlways<std::shared_ptr<WindowRegistering>> windows_;
    Observable<std::optional<KestrowError>> failure_;
    Observable<std::optional<DatabaseDamage>> damagedDatabase_;
    Observable<bool> newIndexAsked_{false};
    Observable<bool> retryAsked_{false};
    bool damageTold_ = false;
    // Stopped as the bootstrap goes: ends the wait for the person's word.
    std::stop_source lifetimeStop_;
    Observable<bool> isIndexing_{false};
    Observable<bool> hasRun_{false};
    ObservableAlways<std::shared_ptr<const CoreServices>> services_;
    ObservableAlways<std::shared_ptr<SessionRunner>> runner_;
    ObservableAlways<std::shared_ptr<ThemeModel>> themes_;
    // Shared with every window's model, which arranges its list once the first pass is in.
    std::shared_ptr<IndexStatus> indexStatus_ = std::make_shared<IndexStatus>(false);
    std::shared_ptr<AppSettings> settings_;

    std::optional<TmuxNavigator> userTmux_;
    std::optional<std::string> hostingNotice_;

    // Declared before the runner's users: the runner keeps plain references to these two.
    std::shared_ptr<AwaitableClock> timers_;
    std::shared_ptr<TerminalViewRegistry> terminals_;
    std::shared_ptr<OpenSessions> openSessions_;
    std::unique_ptr<RunnerQuitSessions> quitSessions_;
    QPointer<SettingsWindow> settingsWindow_;
    std::function<void()> makeSettingsWindow_;
    std::shared_ptr<PhoneConsole> phone_;
    // The remote computers, made with the services and seeded with the stored ones.
    std::shared_ptr<MachinesModel> machines_;
    std::unique_ptr<BufferStoreQuitFiles> quitFiles_;
};

}  // namespace kestrow
