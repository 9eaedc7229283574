#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/HostedSurvey.h"
#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <QObject>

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

namespace kestrow {

class KestrowTerminalView;
class ProcessManager;
class TerminalViewRegistry;

// The application's one registry of the plain login shells opened beside sessions: it launches
// them, files each under the key of its session, keeps which of a session's shells is in front
// and in which order they were used, whether the person hid the session's shells pane, and hands
// out their terminal views. It follows their ends, moves them when a session continues under
// another key, re-themes them, counts them for the quit prompt and takes over those tmux kept
// through a restart. Knows nothing of windows. Main thread only; its tasks end at their next step
// once it is gone.
class SessionShells : public QObject {
public:
    struct Shell {
        Execution execution;
        const std::filesystem::path& folder() const { return execution.workingDirectory; }
        bool operator==(const Shell&) const = default;
    };

    // What a successful launch counts.
    enum class Usage { openedShell, machineInUse };

    // Answers, on a worker thread, the program in front of a shell on a machine; none when the
    // machine cannot tell. The process manager's by default; without one machine shells count
    // as idle.
    using MachineForeground = std::function<std::optional<std::string>(const Execution&)>;
    // Called with the value of a launch: the new shell, or none when no shell started.
    using Launched = std::function<void(std::optional<ExecutionID>)>;

    static inline const std::string endedAtOnce = "The shell ended as soon as it started.";
    static inline const std::string unlearnedShellName = "Terminal";

    explicit SessionShells(std::shared_ptr<ProcessManager> processes = nullptr, TerminalViewRegistry* terminals = nullptr);
    ~SessionShells() override;

    Observable<std::map<SessionKey, std::vector<Shell>>> shells;
    Observable<std::map<SessionKey, ExecutionID>> front;
    Observable<std::set<SessionKey>> hidden;
    // One entry per launch under way: the session its shell is to be filed under.
    Observable<std::map<Uuid, SessionKey>> launches;
    Observable<std::optional<KestrowError>> launchFailure;
    Observable<std::map<MachineID, std::string>> remoteShellNames;

    std::function<TerminalTheme(const SessionKey&)> theme;
    std::function<void(const SessionKey&)> onEmptied;
    std::function<void(Usage)> countUsage;
    MachineForeground machineForeground;

    const std::string& shellName() const { return shellName_; }
    const std::shared_ptr<ProcessManager>& processes() const { return processes_; }

    // -- Queries.
    std::optional<SessionKey> owner(const ExecutionID& id) const;
    std::vector<Shell> shellsOf(const SessionKey& key) const;
    std::optional<Shell> shell(const ExecutionID& id) const;
    std::optional<std::filesystem::path> workingDirectory(const ExecutionID& id) const;
    bool hasShells(const SessionKey& key) const;
    bool holds(const SessionKey& key) const;
    std::set<SessionKey> starting() const;
    bool isShowing(const SessionKey& key) const;
    std::optional<Shell> frontShell(const SessionKey& key) const;
    std::string shellName(const SessionKey& key) const;
    // The session's theme (not yet shaded for shells).
    TerminalTheme themeOf(const SessionKey& key) const;

    // Machine forms are asked over the machine connection; the plain pseudo-terminal here and the
    // direct machine form end with the application.
    static bool isOnMachine(const ExecutionHost& host);
    static bool endsWithTheApp(const ExecutionHost& host);

    // -- Opening, front and hiding.
    void setHidden(bool hide, const SessionKey& key);
    // Starts a shell beside the session; `launched` gets the new shell, or none.
    void open(const SessionKey& key, ProviderID provider, std::filesystem::path folder, Launched launched = {});
    void select(const ExecutionID& id);
    void bringToFront(const ExecutionID& id, const SessionKey& key);
    // Files a started shell; false when its end was already reported (it is discarded then).
    bool record(const Execution& execution, std::shared_ptr<ExecutionIO> stream, const SessionKey& key);
    // Tells the process manager the shell's current owner; calls for one shell never overlap.
    void refile(const ExecutionID& id);

    // -- Terminal views.
    KestrowTerminalView* existingView(const ExecutionID& id) const;
    KestrowTerminalView* terminalView(const ExecutionID& id);

    // -- Busy programs.
    std::vector<std::string> busyPrograms(const SessionKey& key) const;
    QCoro::Task<std::vector<std::string>> busyProgramsAsking(SessionKey key);
    std::optional<std::string> busyProgram(const ExecutionID& id) const;
    QCoro::Task<std::optional<std::string>> busyProgramAsking(ExecutionID id);

    // -- Hanging up and ends. Hang-ups change nothing here: a shell leaves only at its end.
    QCoro::Task<> close(ExecutionID id);
    QCoro::Task<> closeAll(SessionKey key);
    void ended(const Execution& execution);

    void move(const SessionKey& from, const SessionKey& to);
    void applyThemes();

    // -- Quitting and restarting.
    int liveCount() const;
    // The programs quitting would end, session by session in key order, then shell by shell.
    std::vector<std::string> busyProgramsEndingWithTheApp() const;
    QCoro::Task<> adopt(std::vector<HostedSurvey::Adoption> adoptions);

    // Test hooks: whether launches, refilings and discards have all settled.
    bool isIdle() const;

private:
    QCoro::Task<> launch(Uuid launchID, SessionKey key, ProviderID provider, std::filesystem::path folder,
                         Launched launched);
    QCoro::Task<> runFilings(ExecutionID id);
    void learnShellName(const MachineID& machine);
    void discardLater(const ExecutionID& id);
    void discardUnclaimedEnds();
    void keep(UITask task);
    TerminalTheme shadeFor(const SessionKey& key) const;
    std::optional<std::string> localForeground(const Execution& execution) const;

    std::shared_ptr<ProcessManager> processes_;
    TerminalViewRegistry* terminals_;
    std::string shellName_;
    std::unordered_map<ExecutionID, std::shared_ptr<ExecutionIO>> io_;
    std::map<SessionKey, std::vector<ExecutionID>> useOrder_;
    std::unordered_set<ExecutionID> endsBeforeRecorded_;
    std::unordered_set<ExecutionID> abandoned_;
    // Shells whose owner the process manager still has to be told, and those being told now.
    std::unordered_set<ExecutionID> filingWanted_;
    std::unordered_set<ExecutionID> filingRunning_;
    std::set<MachineID> learning_;
    std::vector<UITask> tasks_;
};

}  // namespace kestrow
