#pragma once

#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Shells/ShellClosing.h"
#include "KestrowUI/Shells/ShellsHost.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

class QWidget;

namespace kestrow {

class SessionShells;

// The shells beside the front session of one window: where the pane stands and how much room it
// takes, which shell the keyboard goes to next, the question asked before busy shells close, the
// busy programs the stop question names, and opening, closing and ending the shells. The shells
// themselves are the runner's (shared by every window); none in a window without a runner. Main
// thread only.
class ShellsModel final : public ShellsHost, public std::enable_shared_from_this<ShellsModel> {
public:
    // What the shells need of their window. The window sets them; each hook answers nothing and
    // does nothing once the window has gone.
    struct Window {
        std::function<std::optional<SessionSummary>()> frontSession = [] { return std::optional<SessionSummary>(); };
        // The window's own entry for the session, none when the window does not list it.
        std::function<std::optional<SessionSummary>(const SessionSummary&)> listedEntry =
            [](const SessionSummary&) { return std::optional<SessionSummary>(); };
        // Brings the session to the front for a shell beside it, as the person's act, without its
        // terminal asking for the keyboard.
        std::function<void(const SessionSummary&, KeyboardOwner::Act)> openBeside = [](const SessionSummary&,
                                                                                      KeyboardOwner::Act) {};
        std::function<void(const SessionSummary&)> listForShell = [](const SessionSummary&) {};
        std::function<void(const SessionKey&)> askForTerminal = [](const SessionKey&) {};
        std::function<void(const SessionSummary&)> close = [](const SessionSummary&) {};
        std::function<void()> saveWindowState = [] {};
        // Whether the window reaches the computer now.
        std::function<bool(const MachineID&)> isConnected = [](const MachineID&) { return false; };
        // The folder the session's held process runs in, when one runs.
        std::function<std::optional<std::filesystem::path>(const SessionSummary&)> runningFolder =
            [](const SessionSummary&) { return std::optional<std::filesystem::path>(); };
        std::function<bool(const SessionSummary&)> isRunning = [](const SessionSummary&) { return false; };
        std::function<std::function<bool(const std::string&)>(const ExecutionID&)> linkOpener =
            [](const ExecutionID&) { return std::function<bool(const std::string&)>(); };
        std::function<std::function<void()>(const ExecutionID&)> dropRefusal =
            [](const ExecutionID&) { return std::function<void()>(); };
        // The cover over a shell whose computer the window cannot reach, and asking that
        // computer to connect.
        std::function<std::optional<RemoteSessionWording::Overlay>(const Execution&)> shellOverlay =
            [](const Execution&) { return std::optional<RemoteSessionWording::Overlay>(); };
        std::function<void(const MachineID&)> connectMachine = [](const MachineID&) {};
        std::function<void(const ExecutionID&)> acknowledgeInput = [](const ExecutionID&) {};
        std::function<std::optional<MachineBadge>(const MachineID&)> machineBadge =
            [](const MachineID&) { return std::optional<MachineBadge>(); };
        // The session the stop question asks about, and asking it.
        std::function<std::optional<SessionSummary>()> stoppingSession = [] { return std::optional<SessionSummary>(); };
        std::function<void(std::optional<SessionSummary>)> setStoppingSession = [](std::optional<SessionSummary>) {};
    };

    // `shells` is held by the runner that owns it (none without a runner); `timers` paces the
    // waits for shells to start and end.
    ShellsModel(std::shared_ptr<SessionShells> shells, std::shared_ptr<AwaitableClock> timers);
    ~ShellsModel() override;

    Window window;

    Observable<WorkspaceFiles::Placement> shellPlacement{WorkspaceFiles::Placement::below};
    Observable<double> shellFraction{0.4};
    // The shell that takes the keyboard next, with the act it was asked under: the window's
    // keyboard owner gives it only when no later act came (a shell still starting waits, and
    // gives way).
    Observable<std::optional<KeyboardAsk<ExecutionID>>> shellToFocus;
    Observable<std::optional<ShellClosing>> closingShells;
    // The window's alert sound, played when a close is refused; the desktop's beep when unset.
    std::function<void()> beep;
    std::optional<SessionKey> frontShellOwner() const override;
    bool showsShells() const override;
    // The folders a new shell of the session may open in, best first; a machine's need no look,
    // this computer's are looked at off the window's thread (firstFolderThere).
    std::vector<std::filesystem::path> shellFolders(const SessionSummary& summary) const;
    // The first of the folders that is there; reads the file system (a worker's call).
    static std::optional<std::filesystem::path> firstFolderThere(const std::vector<std::filesystem::path>& folders);
    bool canOpenShell(const SessionSummary& summary) const;
    bool canOpenShell() const;
    bool canToggleShells() const;
    bool shellHasKeyboard(const SessionKey& key) const;
    // The front shell of the pane the window shows, and whether it has the keyboard.
    struct ShownShell {
        ExecutionID id;
        bool hasKeyboard = false;
    };
    std::optional<ShownShell> shownFrontShell() const;
    // Opens a shell beside the session once its folder is known (this computer's are looked at
    // on a worker first, so the shell opens on a later turn).
    void newShell(const std::optional<SessionSummary>& beside);
    // The second half of newShell: the folder found for the target, none when none is there; the
    // new shell takes the keyboard for `act`, the person's press.
    void openShellIn(const SessionSummary& target, const std::optional<std::filesystem::path>& folder,
                     KeyboardOwner::Act act);
    void toggleShells();
    void hideShells() override;
    void focusFrontShell(const SessionKey& key);
    // The keyboard moved to `now`: which pane of the front session had it last is kept for its
    // return, one of its shells or its terminal; the keyboard anywhere else (the list, the
    // switcher) leaves what was kept as it was. The model follows the application's focus itself.
    void keyboardMoved(const QWidget* now);
    // The session came back to the front, asking for the keyboard under `act`: its front shell
    // takes it when a shell had it as the session was left and its pane shows. False when the
    // session's terminal is to have it.
    bool keyboardBackToShell(const SessionSummary& session, KeyboardOwner::Act act);
    // Asks for the keyboard in the shell, as an act now or for an earlier one.
    void focusShell(const ExecutionID& id) override;
    void focusShell(const ExecutionID& id, KeyboardOwner::Act act);
    void selectShell(const ExecutionID& id);
    void shellTookFocus(const ExecutionID& id) override;
    void toggleShellPlacement();
    void setShellPlacement(WorkspaceFiles::Placement placement) override;
    // Closing shells, asking first when a program runs in one.
    bool holdsShells(const SessionSummary& summary) const;
    // How many terminals stand beside the session, busy or idle.
    std::size_t shellCount(const SessionSummary& summary) const;
    std::vector<std::string> busyShellPrograms(const SessionSummary& summary) const;
    QCoro::Task<std::vector<std::string>> busyShellProgramsAsking(SessionSummary summary);
    bool hasShellsOutOfReach(const SessionKey& key) const;
    void closeShell(const ExecutionID& id) override;
    void closeWithShells(const SessionSummary& summary);
    void confirmClosingShells() override;
    QCoro::Task<> closeWithShellsNow(SessionSummary summary, std::stop_token stop = {});
    // True when the session is left with no shell and no launch; a cancelled wait ends early.
    QCoro::Task<bool> endShells(SessionKey key, std::stop_token stop = {});
    static constexpr double narrowestShellFraction = 0.15;
    static constexpr double widestShellFraction = 0.85;
    // The person drags the divider: kept within range; a move of 0.001 or less is not made.
    void setShellFraction(double fraction);

    // The busy shell programs the stop question names, for the session it asks about.
    Observable<std::vector<std::string>> stoppingShellPrograms;
    // Follows the stop question to its session (the window calls it when the question changes).
    void noteStoppingShells();
    // Opens the stop question with the session's busy shell programs already asked.
    void askToStop(const SessionSummary& summary, std::vector<std::string> busyShells);
    struct StoppingShellsAnswer {
        SessionKey key;
        std::vector<std::string> programs;
    };
    std::optional<StoppingShellsAnswer> stoppingShellsAnswer;

    // The pane's host.
    SessionShells* shells() const override { return shells_.get(); }
    std::optional<SessionSummary> frontSession() const override { return window.frontSession(); }
    std::function<bool(const std::string&)> shellLinkOpener(const ExecutionID& shell) override;
    std::function<void()> shellDropRefusal(const ExecutionID& shell) override;
    std::optional<RemoteSessionWording::Overlay> shellOverlay(const ExecutionID& shell) const override;
    std::optional<MachineBadge> shellMachineBadge(const ExecutionID& shell) const override;
    void connectShellMachine(const ExecutionID& shell) override;
    void acknowledgeShellInput(const ExecutionID& shell) override;
    WorkspaceFiles::Placement placement() const override { return shellPlacement.get(); }
    double fraction() const override { return shellFraction.get(); }
    void dragShellFraction(double fraction) override;
    std::optional<KeyboardAsk<ExecutionID>> focusAsked() const override { return shellToFocus.get(); }
    void newShell() override { newShell(std::nullopt); }
    std::optional<ShellClosing> closingQuestion() const override { return closingShells.get(); }
    void cancelClosingShells() override { closingShells.set(std::nullopt); }

private:
    const std::shared_ptr<SessionShells> shells_;
    const std::shared_ptr<AwaitableClock> timers_;
    std::vector<UITask> shellChores_;
    // The sessions whose shell had the keyboard last, of the session's own panes.
    std::set<SessionKey> keyboardInShell_;
    QMetaObject::Connection focusFollowing_;
    UITask stoppingShellsAsking_;

    SessionKey listedKey(const SessionSummary& summary) const;
    bool isOutOfReach(const Execution& execution) const;
    void keepShellChore(UITask task);
    void refuse();
    void reportShellFailure(const std::string& sentence);
};

}  // namespace kestrow
