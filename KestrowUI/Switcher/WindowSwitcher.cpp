/*
 * Opens and closes the palette and turns a chosen row into calls on the window's hooks. Return
 * goes through openSwitcherSelection, which waits while the palette's rows are pending and then
 * passes the selected folder, page or session to its choose method; clicks come to those methods
 * directly. switcherVisible is the shared state: the views read it, and a waiting Return checks it
 * before it acts.
 */
#include "KestrowUI/Switcher/WindowSwitcher.h"

#include "KestrowModel/ArtifactLink.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/SessionRowFacts.h"
#include "KestrowUI/Switcher/SessionSwitcherModel.h"

#include <map>

namespace kestrow {

WindowSwitcher::WindowSwitcher(std::shared_ptr<SessionStore> store, std::shared_ptr<SubfolderReading> subfolders,
                               std::filesystem::path home, std::shared_ptr<AwaitableClock> timers,
                               std::shared_ptr<SessionRunner> runner, std::shared_ptr<MachinesModel> machines,
                               std::shared_ptr<const WallClock> clock, std::shared_ptr<const SessionRowFacts> rows)
    : palette_(std::make_shared<SessionSwitcherModel>(std::move(store), limit, debounce, std::move(subfolders),
                                                      std::move(home), std::move(timers))),
      runner_(std::move(runner)),
      machines_(std::move(machines)),
      clock_(std::move(clock)),
      rows_(std::move(rows)) {}

WindowSwitcher::~WindowSwitcher() = default;

void WindowSwitcher::showSwitcher() {
    // The palette gets its empty query and current homes and is started before the flag is set, so
    // whoever reacts to the flag finds it ready.
    palette_->setQuery("");
    palette_->machineHomes.set(machines_ ? machines_->homes.get() : std::map<MachineID, std::string>{});
    palette_->start();
    switcherVisible.set(true);
    // A second request while the switcher shows leaves the flag true; only this count tells it
    // apart.
    focusSwitcherToken.set(focusSwitcherToken.get() + 1);
}

void WindowSwitcher::hideSwitcher() {
    switcherVisible.set(false);
    palette_->stop();
}

void WindowSwitcher::choose(const SessionSummary& summary, bool resuming) {
    if (window.noteOpen) window.noteOpen(summary);
    // Closed before the reveal and the resume, so those hooks act on a window the switcher no
    // longer covers.
    hideSwitcher();
    if (window.revealByClick) window.revealByClick(summary);
    if (resuming && window.openAndResume) {
        window.openAndResume(summary);
    }
}

void WindowSwitcher::chooseFolder(const FolderChoice& choice, bool making) {
    switch (choice.kind) {
        case FolderChoice::Kind::sessions:
            // Steps into the project within the palette, which stays open, for Return and
            // Alt+Return alike.
            if (choice.hit) palette_->enter(choice.hit->project);
            return;
        case FolderChoice::Kind::noSessions:
            hideSwitcher();
            if (choice.url && window.showNewSession) window.showNewSession(*choice.url);
            return;
        case FolderChoice::Kind::create:
            // Alt+Return on a folder yet to be made does nothing.
            if (making && choice.url && window.startInNewFolder) window.startInNewFolder(*choice.url);
            return;
    }
}

void WindowSwitcher::openSwitcherSelection(bool resuming) {
    if (palette_->isPending()) {
        // Return typed before the rows of the text arrived (a path's choices, or what its words
        // find, which come a moment after the last key) opens what is selected once they are in:
        // the rows shown until then are an earlier text's.
        std::weak_ptr<WindowSwitcher> weak = weak_from_this();
        // The weak pointer keeps a waiting Return from holding the switcher alive, while the
        // strong one keeps the palette there for the wait itself.
        auto settling = [weak, palette = palette_, resuming](std::stop_token stop) -> QCoro::Task<> {
            co_await palette->settled(stop);
            auto switcher = weak.lock();
            // The Return is dropped if the switcher has gone or closed, or if newer text has the
            // rows pending again. Since nothing is pending past this point, the call below goes
            // straight to the selection and starts no second wait.
            if (!switcher || !switcher->switcherVisible.get() || palette->isPending()) co_return;
            switcher->openSwitcherSelection(resuming);
        };
        detachUITask(UITask(std::move(settling), "switcher selection once its rows are in"));
        return;
    }
    // With nothing selected all three come back empty and Return has no effect.
    if (const auto choice = palette_->selectedChoice()) {
        chooseFolder(*choice, resuming);
    } else if (const auto page = palette_->selectedArtifact()) {
        chooseArtifact(*page, resuming);
    } else if (const auto session = palette_->selectedSession()) {
        choose(*session, resuming);
    }
}

void WindowSwitcher::chooseArtifact(const ArtifactHit& hit, bool opening) {
    // A page whose address is not one the program opens shows its session instead, as the
    // footer says: closing the palette on nothing would look like a lost keystroke.
    if (opening && ArtifactLink::isClaudePage(hit.artifact.url) && window.opensLinks && window.opensLinks()) {
        hideSwitcher();
        if (window.openLink) window.openLink(hit.artifact.url);
        return;
    }
    // Alt+Return comes here too: the page's session is noted and revealed, but not resumed.
    if (window.noteOpen) window.noteOpen(hit.session);
    hideSwitcher();
    if (window.revealByClick) window.revealByClick(hit.session);
}

bool WindowSwitcher::isLive(const SessionSummary& session) const {
    return runner_ && runner_->runningKey(session).has_value();
}

bool WindowSwitcher::showsMachine(const std::optional<MachineID>& machine) const {
    // No machine means this computer, which is within reach even without a machines model.
    return !machine || (machines_ && machines_->shows(machine));
}

}  // namespace kestrow
