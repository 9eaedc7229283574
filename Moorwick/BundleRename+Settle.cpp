/*
 * Carries out the start-up pass that brings an installed copy to its current name. settle binds
 * the real effects and hands them to relaunch, which runs the blocking decide in the background
 * and gets back a Decision: what to open, and what to undo if that fails. The opening follows on
 * the calling side, and a failed opening after a rename moves the folder back. This instance is
 * told to terminate only once a new one has been started.
 */
#include "Moorwick/BundleRename.h"

#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "Moorwick/DesktopEntry.h"
#include "Moorwick/FileEntries.h"

#include <QFile>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

using FileEntries::entryPath;

// What the pass decided before any opening, which happens on the main thread.
struct Decision {
    // Stays carryOn in the decisions made here; relaunch itself answers relaunched after an
    // opening that worked.
    BundleRename::Outcome outcome = BundleRename::Outcome::carryOn;
    // The location to open as a new instance; none: nothing to open.
    std::optional<fs::path> open;
    // For a rename, the location the copy had before it, to move it back when the opening fails.
    std::optional<fs::path> renamedFrom;
};

Decision followingTheLink(const fs::path& location) {
    std::error_code error;
    const fs::path resolved = fs::canonical(entryPath(location), error);
    if (error || BundleRename::isSymbolicLink(resolved)) {
        return {};
    }
    // Opening the very path this instance was started from would bring the next instance to the
    // same point again.
    if (resolved == entryPath(location).lexically_normal()) {
        return {};
    }
    Log::ui.notice("started through the link at the bundle's old name; opening it from where it leads");
    // Nothing was moved, so there is no former location to go back to.
    return Decision{BundleRename::Outcome::carryOn, asFolderPath(resolved), std::nullopt};
}

// A failed move gives an empty decision: the copy keeps its old name and this instance carries on.
Decision renaming(const fs::path& location, const BundleRename::Registering& registering) {
    fs::path renamed;
    try {
        renamed = BundleRename::rename(location);
    } catch (const BundleRename::CallFailed& error) {
        Log::ui.error("renaming the bundle failed, so it stays as it is: {}", error.description());
        return {};
    }
    Log::ui.notice("the bundle has its new name; opening it from there");
    // Registering has to follow the move, since the desktop entry names the program at its new
    // location. A failure is logged and does not stop the opening, as the folder has moved
    // already.
    if (const int status = registering(renamed); status != 0) {
        Log::ui.notice("the desktop entry did not take the new name: {}", status);
    }
    return Decision{BundleRename::Outcome::carryOn, renamed, entryPath(location)};
}

Decision decide(const fs::path& location, const BundleRename::ServerQuestion& serverRunning,
                const BundleRename::Discarding& discarding, const BundleRename::Registering& registering) {
    // One answer serves the whole pass.
    const bool running = serverRunning();
    // Reconciling comes before the situation is read, because it can free the new name. Running as
    // "Kestrow" with build 210 beside a "Moorwick" with build 200 and no sessions held, the other
    // copy goes to the trash, renamedExists is then false, and the step becomes a rename.
    BundleRename::reconcile(location, running, discarding);
    const BundleRename::Situation situation = BundleRename::situation(location, running);
    switch (BundleRename::step(situation)) {
        case BundleRename::Step::followLink:
            return followingTheLink(location);
        case BundleRename::Step::rename:
            return renaming(location, registering);
        case BundleRename::Step::stay:
            if (running && BundleRename::isFormerName(situation.name) && !situation.isSymbolicLink) {
                Log::ui.notice("sessions are held, so the bundle keeps its old name until a launch with none");
            }
            return {};
    }
    return {};
}

// The exclusive flag keeps the move from replacing an entry that has meanwhile appeared at the old
// name. In that case the copy stays under the new name and the failure is logged.
void moveBack(const fs::path& renamed, const fs::path& former) {
    if (::renameat2(AT_FDCWD, entryPath(renamed).c_str(), AT_FDCWD, former.c_str(), RENAME_NOREPLACE) != 0) {
        const BundleRename::CallFailed failure("renameat2", errno);
        Log::ui.error("putting the bundle back under its old name failed: {}", failure.description());
    }
}

// Starts the program of the copy at a location as a new instance of the application.
QCoro::Task<std::optional<std::string>> openAsNewInstance(const fs::path& location) {
    const QString program = QString::fromStdString((entryPath(location) / "bin" / "moorwick").string());
    // The program is started by its full path, so its first argument holds a slash and
    // Bundle::main finds the copy under this name. Detached, it outlives this instance. Success
    // means that the process was started, not that it finished starting up.
    if (!QProcess::startDetached(program, {})) {
        co_return std::string("the program at ") + program.toStdString() + " could not be started";
    }
    co_return std::nullopt;
}

int registerDesktopEntry(const fs::path& location) {
    const Bundle bundle(location);
    return DesktopEntry::write(bundle.programURL(), bundle.identifier().value_or(std::string(Bundle::standardIdentifier)));
}

}  // namespace

std::optional<fs::path> BundleRename::trash(const fs::path& entry) {
    QString inTrash;
    if (!QFile::moveToTrash(QString::fromStdString(entryPath(entry).string()), &inTrash)) {
        throw std::runtime_error("moving " + entryPath(entry).string() + " to the trash failed");
    }
    // An empty path after a successful move means that the place is unknown, not that the move
    // failed.
    if (inTrash.isEmpty()) {
        return std::nullopt;
    }
    return fs::path(inTrash.toStdString());
}

// The parameters are taken by value because the coroutine suspends: references to a caller's
// objects might no longer hold when it resumes.
QCoro::Task<BundleRename::Outcome> BundleRename::relaunch(fs::path location, ServerQuestion serverRunning,
                                                          Discarding discarding, Opening opening,
                                                          Registering registering) {
    auto deciding = [location, serverRunning, discarding, registering] {
        return decide(location, serverRunning, discarding, registering);
    };
    const Decision decision = co_await inBackground(deciding);
    if (!decision.open) {
        co_return decision.outcome;
    }
    std::optional<std::string> error = co_await opening(*decision.open);
    if (!error) {
        co_return Outcome::relaunched;
    }
    // A decision without a former location came from following a link, so there is nothing to
    // undo.
    if (!decision.renamedFrom) {
        Log::ui.error("opening the bundle from where its old name leads failed: {}", Private{*error});
        co_return Outcome::carryOn;
    }
    Log::ui.error("opening the renamed bundle failed: {}", Private{*error});
    const fs::path renamed = *decision.open;
    const fs::path former = *decision.renamedFrom;
    auto movingBack = [renamed, former] { moveBack(renamed, former); };
    // Moving back touches the file system, so it runs in the background like the decision. The
    // outcome is carryOn whether or not it succeeds.
    co_await inBackground(movingBack);
    co_return Outcome::carryOn;
}

QCoro::Task<bool> BundleRename::settle(std::optional<Bundle> bundle, std::optional<fs::path> tmuxSocket,
                                       std::function<void()> terminate) {
    if (!bundle) {
        co_return true;
    }
    // Named: g++ 12 destroys a temporary with a destructor that stands in a co_await expression twice.
    const fs::path location = bundle->url();
    // Without a socket path the answer is true, so nothing is renamed or discarded; a link at the
    // old name is still followed.
    const ServerQuestion serverRunning = [tmuxSocket] { return serverAnswers(tmuxSocket); };
    const Discarding discarding = &BundleRename::trash;
    const Opening opening = &openAsNewInstance;
    const Registering registering = &registerDesktopEntry;
    const Outcome outcome = co_await relaunch(location, serverRunning, discarding, opening, registering);
    if (outcome == Outcome::relaunched) {
        terminate();
        co_return false;
    }
    co_return true;
}

}  // namespace kestrow
