#pragma once

#include "Moorwick/ApplicationsCopy.h"
#include "Moorwick/Bundle.h"
#include "Moorwick/LaunchLocation.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class AwaitableClock;
class InstanceHandover;

// The first step of start-up. Sessions keep running after the application quits and need it to
// stay in one place, and a copy in a temporary folder or on a read-only disk cannot update itself.
// The guard hands over to an instance that already runs; for a misplaced installed copy it
// explains the problem and offers to put a copy into an Applications folder and open it from
// there. A development build (no installed folder) counts as settled: it runs where it was built.
//
// Main thread only; the copying runs off it.
struct LaunchLocationGuard {
    // One alert as the guard shows it.
    struct Alert {
        std::string title;
        std::string body;
        std::vector<std::string> buttons;

        bool operator==(const Alert&) const = default;
    };

    // What the guard reaches the world through.
    struct Context {
        InstanceHandover* handover = nullptr;
        AwaitableClock* clock = nullptr;
        std::filesystem::path systemFolder = ApplicationsCopy::systemFolder;
        std::filesystem::path homeFolder;
        // Moves an entry to the trash and answers where it went; throws.
        ApplicationsCopy::Discarding discard;
        // Starts the copy at a location as a new instance; answers the error's description.
        std::function<std::optional<std::string>(const std::filesystem::path&)> open;
        // Asks the application to end.
        std::function<void()> terminate;
        // Makes the desktop's menu entry name a copy, when it names none that exists.
        std::function<void(const Bundle&)> registerCopy;
    };

    // An instance that listens for a second one is another instance at once. One that holds the
    // lock without listening is ending (the copy that opened this one, an instance quitting): it
    // is another instance only when still there after this long.
    static constexpr std::chrono::milliseconds instanceWait{5000};
    static constexpr std::chrono::milliseconds instancePause{200};

    // True to go on with start-up; false when this instance ends, having asked to terminate or
    // about to once the copy it opened has started (or failed to).
    static QCoro::Task<bool> settle(std::optional<Bundle> bundle, Context context);
    // The same for a copy whose location is already known.
    static QCoro::Task<bool> settle(std::optional<Bundle> bundle, LaunchLocation location, Context context);

    // Whether another instance runs (one that listens, or one still there once `instanceWait` has
    // passed); claims the instance lock for this one otherwise.
    static QCoro::Task<bool> otherInstance(InstanceHandover& handover, AwaitableClock& clock);

    static Alert alreadyOpenAlert(LaunchLocation location);
    // The support folder refused by the instance lock (InstanceHandover::refusal): this copy quits.
    static Alert refusedFolderAlert(const std::string& refusal);
    // The lock file refused by the instance lock (a folder, a link or another account's file in
    // its place): this copy quits.
    static Alert refusedLockAlert(const std::string& refusal);
    // The support folder on a read-only file system: what is read-only and what the person can do.
    static Alert readOnlyFolderAlert(const std::string& refusal);
    // The support folder or its lock file not made for want of room (or of an inode) on its disk:
    // a full disk, not a folder to move away.
    static Alert fullFolderAlert(const std::string& refusal);
    static Alert locationAlert(LaunchLocation location, const ApplicationsCopy::Plan& plan, const std::string& folderName);
    static Alert copyFailureAlert(const std::string& error);
    static Alert openFailureAlert(const std::string& error);
};

}  // namespace kestrow
