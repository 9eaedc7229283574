#pragma once

#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Settings/WelcomeHost.h"
#include "KestrowUI/Settings/WelcomePresentation.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QUrl;

namespace kestrow {

class MachinesModel;
class PhoneConsole;
class SessionStore;
class WelcomeState;

// The welcome of one window: whether it is due, what its pane and sheet show, the note it puts
// over the session list and the phone console's one-time notice. The decision itself is the
// application's (WelcomeState); this model asks for it once and reads the window's list for the
// rest. Made by the window's model, which it reads through the hooks below. Main thread only.
class WelcomeModel final : public WelcomeHost, public std::enable_shared_from_this<WelcomeModel> {
public:
    // What the welcome reads of its window and asks of it; the window's model sets every hook.
    struct Window {
        // The session list's rows and groups as they stand.
        std::function<const SessionList&()> rows;
        std::function<const std::vector<ProjectGroup>&()> groups;
        // The groups as the list shows them now, in its order.
        std::function<std::vector<ProjectGroup>()> shownGroups;
        // Whether the first index pass has settled (a window without an index does not wait).
        std::function<bool()> indexHasSettled;
        std::function<bool()> isSidebarVisible;
        // Whether the window's session list is shown and has yet to draw the store's first list.
        std::function<bool()> waitsForList;
        std::function<void(const SessionSummary&)> resume;
        std::function<void()> showNewSession;
        std::function<void(const QUrl&)> openLink;
    };
    // What the welcome reads of the application's session runner; a window without one has none.
    struct Runner {
        const Observable<std::unordered_map<ProviderInstance, ProviderAvailability>>* availability = nullptr;
        const Observable<std::set<ProviderID>>* updating = nullptr;
        const Observable<std::optional<std::string>>* hostingNotice = nullptr;
        // Whether the runner holds sessions (taken back from its tmux server, as a rule).
        std::function<bool()> holdsSessions;
        // Whether the runner would resume the session here: nothing blocks it, and it does not
        // run elsewhere only.
        std::function<bool(const SessionSummary&)> resumesHere;
    };

    // Made with std::make_shared (the decision guards it weakly). Without flags the welcome counts
    // as done; without a phone console no phone notice shows.
    WelcomeModel(std::shared_ptr<WelcomeState> welcomeFlags, std::shared_ptr<SessionStore> store,
                 std::optional<Runner> runner, std::shared_ptr<PhoneConsole> phoneConsole,
                 std::shared_ptr<MachinesModel> machines, Window window);
    WelcomeModel(const WelcomeModel&) = delete;
    WelcomeModel& operator=(const WelcomeModel&) = delete;

    // The application's welcome flags, shared by every window.
    const std::shared_ptr<WelcomeState> flags;
    const std::shared_ptr<PhoneConsole> phone;
    // The welcome pane is shown as a sheet over the window while this holds.
    Observable<bool> welcomeSheetVisible;
    // The list's groups the welcome keeps unfolded.
    Observable<std::set<ProjectKey>> welcomeOpenedGroups;

    enum class WelcomePane { waiting, welcome, none };
    WelcomePane welcomePane() const;
    // Sets off the decision (decideWelcome) once the window starts.
    void start();
    // Decides once for the installation whether it is new: no session was ever opened and the
    // runner holds none.
    QCoro::Task<> decideWelcome();
    void showWelcome();
    // While the welcome is open, the newest folders of the list stay unfolded.
    void openNewestFoldersForWelcome();
    static std::set<ProjectKey> newestFolders(const std::vector<ProjectGroup>& groups);
    // Reads again how many of this computer's sessions the store holds, which the welcome counts:
    // the list may have drawn only part of them (a full disk stops its reads halfway).
    void recountStoredSessions();
    // What the welcome lists: the list's sessions on this computer, in the list's order.
    std::vector<SessionSummary> welcomeRows() const;
    // The welcome's note over the session list, which holds back the list's Earlier note.
    bool showsWelcomeListNote() const;
    // The one-time notice that the phone console is up, never over the welcome's list note.
    bool showsPhoneNotice() const;
    std::optional<std::string> phoneNoticeText() const;
    bool phoneQuestionWaits() const;
    void dismissPhoneNotice();

    // The pane's and the sheet's host. continueTarget: the latest active row that can be
    // resumed here.
    bool isWelcomeDue() const override;
    WelcomePresentation welcomePresentation() const override;
    bool sessionsOutliveTheApp() const override;
    std::optional<SessionSummary> continueTarget() const override;
    bool isSidebarVisible() const override;
    bool waitsForList() const override;
    std::optional<std::string> phoneConsoleName() const override;
    bool knowsMachines() const override;
    void resume(const SessionSummary& session) override;
    void showNewSession() override;
    void openLink(const QUrl& link) override;

private:
    WelcomePresentation::Agent agentState(ProviderID provider) const;

    const std::shared_ptr<SessionStore> store_;
    const std::optional<Runner> runner_;
    const std::shared_ptr<MachinesModel> machines_;
    const Window window_;
    UITask decision_;
    // This computer's listed sessions in the store, once read; none before the first answer.
    Observable<std::optional<int>> storedSessions_;
    UITask counting_;
};

}  // namespace kestrow
