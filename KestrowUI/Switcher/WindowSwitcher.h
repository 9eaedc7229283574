#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Files/FolderChoice.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionArtifact.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Switcher/SessionSwitcherModel.h"
#include "KestrowUI/Switcher/SwitcherHost.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class MachinesModel;
class SessionRowFacts;
class SessionRunner;
class SubfolderReading;

// The session switcher of one window: whether it shows, the count of requests to show it, the
// palette's model, and what a chosen row does. The switcher's views are made with it. Main
// thread only.
class WindowSwitcher final : public SwitcherHost, public std::enable_shared_from_this<WindowSwitcher> {
public:
    static constexpr int limit = 25;
    static constexpr std::chrono::milliseconds debounce{120};

    // What a chosen row asks of the window it shows over; the window sets these as it wires the
    // switcher, and a hook left unset does nothing.
    struct Window {
        // Counts the session as opened from the switcher (the list's Earlier folds read it).
        std::function<void(const SessionSummary&)> noteOpen;
        // As a click on the session's row, and the resume of its conversation.
        std::function<void(const SessionSummary&)> revealByClick;
        std::function<void(const SessionSummary&)> openAndResume;
        // The New Session sheet in the folder, and a new folder made first.
        std::function<void(const std::filesystem::path&)> showNewSession;
        std::function<void(const std::filesystem::path&)> startInNewFolder;
        // Whether the window opens links at all, and the opening of one in the desktop's browser.
        std::function<bool()> opensLinks;
        std::function<void(const std::string&)> openLink;
    };

    // `subfolders`: this computer's subfolder reader, the palette's for typed paths; `home`: the
    // folder "~" stands for; `rows`: what the window's session rows read of it. Without a runner
    // no session is live; without machines only this computer's folders are within reach.
    WindowSwitcher(std::shared_ptr<SessionStore> store, std::shared_ptr<SubfolderReading> subfolders,
                   std::filesystem::path home, std::shared_ptr<AwaitableClock> timers,
                   std::shared_ptr<SessionRunner> runner, std::shared_ptr<MachinesModel> machines,
                   std::shared_ptr<const WallClock> clock, std::shared_ptr<const SessionRowFacts> rows);
    ~WindowSwitcher() override;
    WindowSwitcher(const WindowSwitcher&) = delete;
    WindowSwitcher& operator=(const WindowSwitcher&) = delete;

    Window window;

    Observable<bool> switcherVisible;
    // Rises at every request to show the switcher: each gives the field the keyboard again.
    Observable<int> focusSwitcherToken;

    // Opens the switcher afresh: no text, the machines' homes of now, the sessions listed at once.
    void showSwitcher();
    void hideSwitcher() override;
    // A session picked in the switcher; `resuming` (Return) resumes it as well.
    void choose(const SessionSummary& summary, bool resuming) override;
    // A folder completion picked in the switcher; a folder to make is made only when `making`.
    void chooseFolder(const FolderChoice& choice, bool making) override;
    // The switcher's Return (resuming) and Alt+Return.
    void openSwitcherSelection(bool resuming);
    void chooseArtifact(const ArtifactHit& hit, bool opening) override;

    SessionSwitcherModel& switcher() const override { return *palette_; }
    bool isSwitcherShown() const override { return switcherVisible.get(); }
    int focusToken() const override { return focusSwitcherToken.get(); }
    bool hasRunner() const override { return runner_ != nullptr; }
    bool isLive(const SessionSummary& session) const override;
    bool showsMachine(const std::optional<MachineID>& machine) const override;
    const SessionRowFacts& sessionRowFacts() const override { return *rows_; }
    Date now() const override { return clock_->now(); }
    void openSelection(bool resuming) override { openSwitcherSelection(resuming); }

private:
    const std::shared_ptr<SessionSwitcherModel> palette_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<MachinesModel> machines_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<const SessionRowFacts> rows_;
};

}  // namespace kestrow
