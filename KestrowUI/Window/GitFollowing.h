#pragma once

#include "KestrowCore/Git/GitObserving.h"
#include "KestrowModel/GitObservation.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/GitKeptReading.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QObject;

namespace kestrow {

class MachinesModel;
class WallClock;

// The git of the folder the session in front of one window works in, for its status bar: this
// computer's git service for a folder here, the machine's for a folder there, followed as the
// front changes and nudged when another session of the same folder comes to the front or the
// front agent finishes a turn. One per window, made and wired by the window's model. Main thread
// only.
class GitFollowing : public std::enable_shared_from_this<GitFollowing> {
public:
    // What the following needs of its window; each hook answers nothing once the window has gone.
    struct Window {
        std::function<std::optional<SessionSummary>()> front = [] { return std::optional<SessionSummary>(); };
        // What the session's running agent last reported, none when it does not run.
        std::function<std::optional<ReportedActivity>(const SessionSummary&)> activity =
            [](const SessionSummary&) { return std::optional<ReportedActivity>(); };
    };

    // Without `git` no folder of this computer is read; without machines no machine's.
    GitFollowing(std::shared_ptr<GitObserving> git, std::shared_ptr<MachinesModel> machines,
                 std::shared_ptr<const WallClock> clock);
    ~GitFollowing();
    GitFollowing(const GitFollowing&) = delete;
    GitFollowing& operator=(const GitFollowing&) = delete;

    Window window;

    Observable<std::optional<GitObservation>> gitObservation;
    // A machine's last good status while its readings fail.
    Observable<std::optional<GitKeptReading>> gitKeptReading;
    void followGit(const std::optional<SessionSummary>& previous);
    void nudgeGit();
    void stopFollowingGit();
    // Nudges when the front agent goes from working to waiting for input; follows the front's
    // activity from then on.
    void trackFrontActivity();
    static bool isSameGitFolder(const std::optional<std::filesystem::path>& folder, const std::optional<MachineID>& machine,
                                const std::optional<std::filesystem::path>& other,
                                const std::optional<MachineID>& otherMachine);

private:
    void followMachineGit(const std::filesystem::path& folder, const MachineID& machine);
    void receiveMachineGit(const GitObservation& observation);
    void subscribeGit(std::shared_ptr<GitObserving> service, const std::filesystem::path& folder, bool machine);

    const std::shared_ptr<GitObserving> git_;
    const std::shared_ptr<MachinesModel> machines_;
    const std::shared_ptr<const WallClock> clock_;
    std::optional<std::filesystem::path> gitFolder_;
    std::optional<MachineID> gitMachine_;
    std::shared_ptr<GitObserving> gitService_;
    UITask gitSubscription_;
    std::unique_ptr<QObject> gitBridge_;
    std::pair<std::optional<SessionKey>, std::optional<ReportedActivity>> frontActivity_;
};

}  // namespace kestrow
