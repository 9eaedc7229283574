/*
 * Follows the git state of the folder of the session in front, on this computer or on a machine.
 * followGit compares the new folder with the recorded one and either keeps the subscription or
 * replaces it; a machine's folder first waits for that machine's service. Observations arrive
 * through subscribeGit and end up in gitObservation, and for machines receiveMachineGit also keeps
 * the last good status while git is unavailable. trackFrontActivity asks for a fresh reading when
 * the front agent stops working and waits for input.
 */
#include "KestrowUI/Window/GitFollowing.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <QObject>

namespace kestrow {

namespace {

// An empty path counts as no folder, so callers have one case to test.
std::optional<std::filesystem::path> folderOf(const std::optional<SessionSummary>& session) {
    if (!session || !session->workingDirectory || session->workingDirectory->empty()) return std::nullopt;
    return session->workingDirectory;
}

}  // namespace

GitFollowing::GitFollowing(std::shared_ptr<GitObserving> git, std::shared_ptr<MachinesModel> machines,
                           std::shared_ptr<const WallClock> clock)
    : git_(std::move(git)), machines_(std::move(machines)), clock_(std::move(clock)) {}

GitFollowing::~GitFollowing() = default;

bool GitFollowing::isSameGitFolder(const std::optional<std::filesystem::path>& folder,
                                   const std::optional<MachineID>& machine,
                                   const std::optional<std::filesystem::path>& other,
                                   const std::optional<MachineID>& otherMachine) {
    // The same path on two machines, or on a machine and this computer, is two different folders.
    // Two missing folders on the same side count as the same, so moving between sessions without
    // one resubscribes nothing.
    if (machine.has_value() != otherMachine.has_value()) return false;
    if (machine && *machine != *otherMachine) return false;
    if (!folder || !other) return folder.has_value() == other.has_value();
    // This computer's folders compare as standardized paths; a machine's by their text. Either
    // way a trailing separator does not count.
    if (!machine) return FilePaths::key(folder->lexically_normal()) == FilePaths::key(other->lexically_normal());
    return FilePaths::key(*folder) == FilePaths::key(*other);
}

void GitFollowing::followGit(const std::optional<SessionSummary>& previous) {
    const auto front = window.front();
    const auto folder = folderOf(front);
    // A folder is only found when there is a front, so the dereference holds.
    const auto machine = folder ? front->machine() : std::nullopt;
    if (isSameGitFolder(folder, machine, gitFolder_, gitMachine_)) {
        const auto previousKey = previous ? std::optional<SessionKey>(previous->key) : std::nullopt;
        const auto frontKey = front ? std::optional<SessionKey>(front->key) : std::nullopt;
        // Another session in the same folder keeps the subscription and only asks for a new
        // reading; an update of the same session does nothing.
        if (previousKey != frontKey) nudgeGit();
        return;
    }
    // Must come before the two assignments, because it clears the recorded folder and machine.
    stopFollowingGit();
    gitFolder_ = folder;
    gitMachine_ = machine;
    if (!folder) return;
    if (machine) {
        followMachineGit(*folder, *machine);
        return;
    }
    if (!git_) return;  // the folder stays recorded; nothing is read
    subscribeGit(git_, *folder, false);
}

void GitFollowing::subscribeGit(std::shared_ptr<GitObserving> service, const std::filesystem::path& folder, bool machine) {
    gitService_ = service;
    // Each subscription gets a new object to own its stream, and stopFollowingGit destroys it to
    // end the delivery.
    gitBridge_ = std::make_unique<QObject>();
    std::weak_ptr<GitFollowing> weak = weak_from_this();
    bridgeStream<GitObservation>(gitBridge_.get(), service->observe(folder), [weak, machine](GitObservation observation) {
        auto model = weak.lock();
        if (!model) return;
        if (machine) {
            model->receiveMachineGit(observation);
        } else if (model->gitObservation.get() != observation) {
            model->gitObservation.set(std::move(observation));
        }
    });
}

void GitFollowing::followMachineGit(const std::filesystem::path& folder, const MachineID& machine) {
    if (!machines_) return;
    std::weak_ptr<GitFollowing> weak = weak_from_this();
    auto following = [weak, folder, machine, machinesModel = machines_](std::stop_token stop) -> QCoro::Task<> {
        // A machine that cannot give its git service yet is waited for through its status
        // changes, as often as it takes: a connection that comes up before the service is ready
        // must not end the following for good.
        std::shared_ptr<GitObserving> service;
        for (;;) {
            if (machinesModel->gitService) service = machinesModel->gitService(machine);
            if (service || stop.stop_requested()) break;
            if (machinesModel->isConnected(machine)) {
                // The read of `connected` has no use for its value; it tells nextChange what to
                // wait on before the service is asked for again.
                auto reads = [model = machinesModel.get()] { model->connected.get(); };
                co_await nextChange(reads, stop);
            } else {
                // A removed machine never connects: its folder is no longer followed.
                const bool connected = co_await machinesModel->waitUntilConnected(machine, stop);
                if (!connected) co_return;
            }
        }
        auto model = weak.lock();
        // The folder may have been left during the wait. stopFollowingGit cancels this task, and
        // the test keeps a late service from subscribing to the old folder.
        if (!model || stop.stop_requested()) co_return;
        model->subscribeGit(service, folder, true);
    };
    gitSubscription_ = UITask(std::move(following), "machine git following");
}

// Say status S is shown and git becomes unavailable with text A at 10:00: S is kept with 10:00 and
// A. If text B follows, and A's observation carried no status, S and 10:00 stay and only the
// reason becomes B. Any other kind of observation drops what was kept.
void GitFollowing::receiveMachineGit(const GitObservation& observation) {
    if (observation.kind != GitObservation::Kind::unavailable) {
        if (gitKeptReading.get()) gitKeptReading.set(std::nullopt);
    } else if (const auto& shown = gitObservation.get(); shown && shown->status) {
        gitKeptReading.set(GitKeptReading{*shown->status, clock_->now(), observation.text});
    } else if (const auto& kept = gitKeptReading.get(); kept && kept->reason != observation.text) {
        gitKeptReading.set(GitKeptReading{kept->status, kept->lastReadAt, observation.text});
    }
    // Comes last, because the branches above need the observation that was shown before this one.
    if (gitObservation.get() != observation) gitObservation.set(observation);
}

void GitFollowing::nudgeGit() {
    if (gitService_ && gitFolder_) gitService_->nudge(*gitFolder_);
}

// Cancels the wait for a machine's service as well as a running subscription, then clears both
// published values so nothing of the old folder stays on show.
void GitFollowing::stopFollowingGit() {
    gitSubscription_.cancel();
    gitSubscription_ = UITask();
    gitBridge_.reset();
    gitFolder_.reset();
    gitMachine_.reset();
    gitService_.reset();
    if (gitObservation.get()) gitObservation.set(std::nullopt);
    if (gitKeptReading.get()) gitKeptReading.set(std::nullopt);
}

// Reads the front's key and activity under tracking, and each change brings it back here on the
// main thread, where it registers again for the next one.
void GitFollowing::trackFrontActivity() {
    std::pair<std::optional<SessionKey>, std::optional<ReportedActivity>> now;
    auto read = [&] {
        const auto front = window.front();
        if (!front) return;
        now.first = front->key;
        now.second = window.activity(*front);
    };
    std::weak_ptr<GitFollowing> weak = weak_from_this();
    withObservationTracking(read, [weak] {
        background::onMainThread([weak] {
            if (auto model = weak.lock()) model->trackFrontActivity();
        });
    });
    // The earlier pair is taken before it is overwritten. The first call finds it empty and so
    // never nudges.
    const auto before = frontActivity_;
    frontActivity_ = now;
    // Working to waiting counts only within one session: going from a working session A to a
    // waiting session B is no finished turn.
    const bool sameSession = now.first && before.first && *now.first == *before.first;
    const bool wasWorking = before.second && before.second->state == SessionState::working;
    const bool nowWaits = now.second && now.second->state == SessionState::waitingForInput;
    if (sameSession && wasWorking && nowWaits) nudgeGit();
}

}  // namespace kestrow
