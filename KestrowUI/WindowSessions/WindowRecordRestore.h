#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/WindowSessions/WindowState.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class MachinesModel;
class SessionBrowserModel;
class SessionRunner;
class ShellsModel;
class WindowFrame;
class WindowOverview;
class WindowRecordSaving;
class WindowSessionList;
class WindowSessions;
class WorkspaceFiles;

// The restore of one window from its record at start: its frame and settings, then (for the
// primary window) its tabs (the saved ones that still stand, the pinned sessions, what runs), the
// lost marks of tabs whose program is gone, the shells' tabs, the foreign views and the front.
// A window that took a saved window's place takes that one's layout and removes its row. Settings
// the person changed before the restore reached them stay as they were. The restore holds itself
// only between its waits, so that a window closed meanwhile is left alone. Made by the window's
// model; main thread only.
class WindowRecordRestore final : public std::enable_shared_from_this<WindowRecordRestore> {
public:
    // The window's parts the restore fills; all but the runner and the machines are required.
    struct Parts {
        WindowID windowID;
        std::shared_ptr<SessionStore> store;
        std::shared_ptr<SessionRunner> runner;
        std::shared_ptr<MachinesModel> machines;
        std::shared_ptr<OpenSessions> openSessions;
        std::shared_ptr<const WallClock> clock;
        std::shared_ptr<WindowSessions> sessions;
        std::shared_ptr<WindowRecordSaving> saving;
        std::shared_ptr<WindowFrame> frame;
        std::shared_ptr<WindowOverview> overview;
        std::shared_ptr<WindowSessionList> sessionList;
        std::shared_ptr<ShellsModel> shells;
    };

    // What the restore asks of the window above it, set once by the window's model.
    struct Window {
        // Shows or hides the session list; sets its width (unless the person set one).
        std::function<void(bool)> showList = [](bool) {};
        std::function<void(double)> setListWidth = [](double) {};
        // The text size of terminals and editors.
        std::function<void(double)> setTextSize = [](double) {};
        // Opens a key's session in front, looking it up in the window, else in the store.
        std::function<void(const SessionKey&)> open = [](const SessionKey&) {};
        // The window's own summary of a key (its tabs, its list), none when it has none.
        std::function<std::optional<SessionSummary>(const SessionKey&)> session = [](const SessionKey&) {
            return std::optional<SessionSummary>{};
        };
        // Views of programs running in the person's own tmux, reopened as the record names them.
        std::function<void(const std::vector<std::string>&)> reattachForeignViews = [](const std::vector<std::string>&) {};
        // The preview follows the restored front.
        std::function<void(const SessionSummary&)> preview = [](const SessionSummary&) {};
        // The list's rows that came before the restore ended are reconciled again.
        std::function<void()> reconcileListedRows = [] {};
    };

    WindowRecordRestore(Parts parts, SessionBrowserModel& browser, WorkspaceFiles& files);
    WindowRecordRestore(const WindowRecordRestore&) = delete;
    WindowRecordRestore& operator=(const WindowRecordRestore&) = delete;

    Window window;

    Observable<bool> hasRestored;
    Observable<bool> isRestoring;
    // The person changed these before the restore could: the record leaves them alone.
    Observable<bool> filterTouched;
    Observable<bool> fontSizeTouched;

    // The saved window that a reopened primary window stands in for; taken before start().
    void takePlaceOf(const WindowID& saved) { placeTaken_ = saved; }
    const std::optional<WindowID>& placeTaken() const { return placeTaken_; }

    // Starts the restore, once.
    void start();
    // Applies the record's settings that the person has not changed meanwhile.
    void applyWindowSettings(const WindowState& state);
    // Gives a tab to each session with shells but no tab (a session on a computer that answered
    // since, or a shell's session the list lists now); later, and only once the restore has ended.
    void listShellTabsLater();

private:
    QCoro::Task<> restore();
    QCoro::Task<> restoreTabs(WindowState applied, std::exception_ptr& failure);
    static QCoro::Task<std::optional<WindowState>> savedState(std::shared_ptr<SessionStore> store, std::string key);
    // The record of a window that took a saved window's place: that one's layout, its own tabs.
    QCoro::Task<std::optional<WindowState>> takenPlaceRecord(std::optional<WindowState> own, WindowID taken);
    void restoreShellLayout(const std::optional<WindowState::ShellLayout>& layout);
    QCoro::Task<std::optional<SessionSummary>> restorableSummary(SessionKey key);
    // The saved order of use, then the tabs it does not name in the order of the tabs.
    void restoreUseOrder(const WindowState& state);
    QCoro::Task<> restoreFront(std::optional<std::string> savedKey, std::vector<SessionSummary> restored);
    QCoro::Task<> chooseTabs(const WindowState& state, std::vector<SessionSummary>& restored,
                             std::map<SessionKey, OpenSessions::LostProcess>& lost,
                             std::vector<SessionSummary>& awaiting, std::set<SessionKey>& undated);
    QCoro::Task<> listShellTabs();
    void awaitServers(const std::vector<SessionSummary>& summaries);
    void markUnseenAnswers(const WindowState& state);
    bool canTellProcessIsGone(const SessionSummary& summary, const std::optional<ExecutionID>& execution) const;
    void openOwnSession();
    void finish(bool failed);

    const Parts parts_;
    SessionBrowserModel& browser_;
    WorkspaceFiles& files_;
    std::optional<WindowID> placeTaken_;
    // The window's opening, the act the restored front's keyboard ask answers.
    KeyboardOwner::Act opened_ = 0;
    UITask task_;
};

}  // namespace kestrow
