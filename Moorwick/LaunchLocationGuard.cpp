/*
 * Decides at start-up whether this instance goes on, as a chain of coroutines. `settle` first
 * claims the instance lock through `otherInstance`, then handles a refused folder, and only then
 * looks at the location. Paths that end this instance show an alert, call `terminate` and answer
 * false; after a successful copy the answer comes first, and a queued callback opens the copy and
 * terminates. Planning and copying work in the background on captured copies, while the coroutine
 * waits for their results.
 */
#include "Moorwick/LaunchLocationGuard.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "Moorwick/InstanceHandover.h"

#include <QTimer>

#include <cctype>
#include <exception>
#include <utility>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Changes the first byte only. The cast matters because toupper is undefined for negative char
// values.
std::string upperFirst(std::string text) {
    if (!text.empty()) {
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// The kind is tested before `replacing`, so that flag plays no part in the sentence for an
// existing copy.
std::string planSentence(const ApplicationsCopy::Plan& plan, const std::string& folder) {
    if (plan.kind == ApplicationsCopy::Plan::Kind::openExisting) {
        return upperFirst(folder) + " already has a copy of Moorwick at least as new as this one.";
    }
    if (plan.replacing) {
        return "Moorwick can copy itself to " + folder + ", where the older copy goes to the trash, and open from there.";
    }
    return "Moorwick can copy itself to " + folder + " and open from there.";
}

// The alert is taken by value so that it lives in the coroutine's frame for as long as the
// question is open; callers pass temporaries. The answer is the index of the pressed button, or
// none.
QCoro::Task<std::optional<int>> show(LaunchLocationGuard::Alert alert) {
    const std::optional<int> answer = co_await ModalAlert::ask(alert.title, alert.body, alert.buttons);
    co_return answer;
}

// Opens the copy and ends this instance once the opening has been answered.
QCoro::Task<> openCopyAndEnd(fs::path copy, LaunchLocationGuard::Context context) {
    // The copy opened waits for this one's lock rather than finding it already open.
    context.handover->stopListening();
    if (std::optional<std::string> error = context.open(copy)) {
        Log::ui.error("opening the copy in Applications failed: {}", Private{*error});
        co_await show(LaunchLocationGuard::openFailureAlert(*error));
    }
    // Reached after a failed opening too: by then this instance no longer listens and `settle` has
    // answered false, so it has no way to go on.
    context.terminate();
}

}  // namespace

// A settled copy gets a sentence of its own, since "This copy, from where it is, quits" would tell
// the reader nothing.
LaunchLocationGuard::Alert LaunchLocationGuard::alreadyOpenAlert(LaunchLocation location) {
    if (location.kind() == LaunchLocation::Kind::settled) {
        return {"Moorwick is already open.", "This copy quits, and the one already open comes to the front.", {"OK"}};
    }
    return {"Moorwick is already open.",
            "This copy, from " + location.place() + ", quits, and the one already open comes to the front.",
            {"OK"}};
}

LaunchLocationGuard::Alert LaunchLocationGuard::locationAlert(LaunchLocation location, const ApplicationsCopy::Plan& plan,
                                                              const std::string& folderName) {
    // Meant for a misplaced copy: `settle` returns before this for a settled one, which would
    // otherwise get the temporary folder's text.
    std::string body = location.kind() == LaunchLocation::Kind::readOnlyVolume
                           ? "Moorwick is running from a disk it can’t write to."
                           : "Moorwick is running from a temporary folder, which may be emptied when the computer "
                             "restarts.";
    body += " Sessions keep running after Moorwick quits, and they need it to stay in one place. It also can’t update "
            "itself from here.";
    body += "\n\n" + planSentence(plan, folderName);
    // The order of the buttons is a contract with `settle`, which takes index 0 as consent to open
    // or copy and everything else as a wish to quit.
    const bool opens = plan.kind == ApplicationsCopy::Plan::Kind::openExisting;
    return {"Moorwick needs to be in Applications.", body, {opens ? "Open It" : "Copy to Applications", "Quit"}};
}

// The full stop after the refusal is added here and in the three alerts that follow, so the
// refusal text has to come without one.
LaunchLocationGuard::Alert LaunchLocationGuard::refusedFolderAlert(const std::string& refusal) {
    return {"Moorwick can’t use its own folder.",
            refusal + ".\n\nMoorwick keeps its session database and its tmux sessions there, so the folder must be "
                      "this account’s alone. Move it away, then open Moorwick again.",
            {"Quit"}};
}

LaunchLocationGuard::Alert LaunchLocationGuard::readOnlyFolderAlert(const std::string& refusal) {
    return {"Moorwick can’t write to its own folder.",
            refusal + ".\n\nMoorwick keeps its session database and its tmux sessions there, so it can’t start "
                      "without writing to it. Make that disk writable, or set XDG_DATA_HOME to a folder on a disk "
                      "you can write to, then open Moorwick again.",
            {"Quit"}};
}

LaunchLocationGuard::Alert LaunchLocationGuard::fullFolderAlert(const std::string& refusal) {
    return {"Moorwick can’t write to its own folder.",
            refusal + ".\n\nMoorwick keeps its session database and its tmux sessions there, so it can’t start "
                      "without writing to it. Make room on that disk, then open Moorwick again.",
            {"Quit"}};
}

LaunchLocationGuard::Alert LaunchLocationGuard::refusedLockAlert(const std::string& refusal) {
    return {"Moorwick can’t use its own folder.",
            refusal + ".\n\nMoorwick holds that file while it runs, so that no second copy opens the same session "
                      "database. Move it away, then open Moorwick again.",
            {"Quit"}};
}

// No full stop is added after the error here, nor in the alert for a failed opening: the message
// appears just as it was reported.
LaunchLocationGuard::Alert LaunchLocationGuard::copyFailureAlert(const std::string& error) {
    return {"Moorwick couldn’t copy itself to Applications.",
            error + "\n\nMove Moorwick’s folder to /opt or to Applications in your home folder, then start it from "
                    "there.",
            {"Quit"}};
}

LaunchLocationGuard::Alert LaunchLocationGuard::openFailureAlert(const std::string& error) {
    return {"Moorwick couldn’t open the copy in Applications.", error + "\n\nStart bin/moorwick in the copy’s folder yourself.", {"Quit"}};
}

// Adds up the pauses asked for, not the time measured. With 5000 ms and 200 ms, a lock that stays
// held without a listener is tried 26 times with 25 pauses between, and the last try comes after
// the full wait. The handover and the clock are references and must outlive the coroutine.
QCoro::Task<bool> LaunchLocationGuard::otherInstance(InstanceHandover& handover, AwaitableClock& clock) {
    std::chrono::milliseconds waited{0};
    while (!handover.claim()) {
        // A holder that listens runs and stays: no wait makes it end.
        if (waited >= instanceWait || handover.holderListens()) {
            co_return true;
        }
        co_await clock.sleep(instancePause);
        waited += instancePause;
    }
    // The claim was answered with true, which does not yet mean a usable folder: `settle` asks for
    // a refusal next.
    co_return false;
}

QCoro::Task<bool> LaunchLocationGuard::settle(std::optional<Bundle> bundle, Context context) {
    // A development build runs where it was built; only an installed copy can be misplaced.
    const LaunchLocation location =
        bundle ? LaunchLocation::of(bundle->url()) : LaunchLocation(LaunchLocation::Kind::settled);
    co_return co_await settle(bundle, location, context);
}

QCoro::Task<bool> LaunchLocationGuard::settle(std::optional<Bundle> bundle, LaunchLocation location, Context context) {
    if (co_await otherInstance(*context.handover, *context.clock)) {
        // Waiting for the answer first means the other instance is raised only after this copy's
        // alert has been dismissed.
        co_await show(alreadyOpenAlert(location));
        context.handover->askToRaise();
        context.terminate();
        co_return false;
    }
    // The folder of the database and the tmux server is not this account's alone: nothing runs
    // in it, and no other instance could be looked for in it.
    if (const std::optional<std::string> refusal = context.handover->refusal()) {
        // Named first: g++ 12 destroys a conditional's temporary twice when it is built inside co_await.
        Alert refused = context.handover->refusedReadOnly() ? readOnlyFolderAlert(*refusal)
                        : context.handover->refusedFull()   ? fullFolderAlert(*refusal)
                        : context.handover->refusedLock()   ? refusedLockAlert(*refusal)
                                                            : refusedFolderAlert(*refusal);
        co_await show(refused);
        context.terminate();
        co_return false;
    }
    if (location.kind() == LaunchLocation::Kind::settled) {
        // A development build has no bundle to register, and an empty std::function would throw
        // when called.
        if (bundle && context.registerCopy) {
            context.registerCopy(*bundle);
        }
        co_return true;
    }
    Log::ui.notice("running from a misplaced copy: {}", location.caseName());

    // A misplaced location requires a bundle. The overload without a location keeps to this by
    // treating a missing bundle as settled; a caller that supplies its own location has to do the
    // same.
    const fs::path source = bundle->url();
    // The folder and the plan look at the disk: off the window's thread.
    auto planning = [source, system = context.systemFolder, home = context.homeFolder] {
        const fs::path folder = ApplicationsCopy::folder(system, home);
        return std::pair{folder, ApplicationsCopy::plan(source, folder)};
    };
    const auto planned = co_await inBackground(planning);
    const fs::path folder = planned.first;
    const ApplicationsCopy::Plan plan = planned.second;
    const std::optional<int> answer = co_await show(locationAlert(location, plan, ApplicationsCopy::name(folder)));
    // An alert closed without a button gives no value, which also differs from 0 and therefore
    // quits.
    if (answer != 0) {
        context.terminate();
        co_return false;
    }

    // An empty `copy` after the try block marks the failure. The handler just stores the message,
    // because C++ does not allow co_await inside a catch block; the alert has to wait until after
    // it.
    std::optional<fs::path> copy;
    std::string failure;
    try {
        auto copying = [plan, source, discard = context.discard] {
            // Called for an existing copy as well as for a new one: either way the result is the
            // path to open.
            return ApplicationsCopy::perform(plan, source, discard);
        };
        copy = co_await inBackground(copying);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!copy) {
        Log::ui.error("copying to Applications failed: {}", Private{failure});
        co_await show(copyFailureAlert(failure));
        context.terminate();
        co_return false;
    }
    // Answered at once; the opening, on the next turn, ends this instance when it has been answered.
    QTimer::singleShot(0, [copy = *copy, context] { openCopyAndEnd(copy, context); });
    // False although `terminate` has not been called yet: the caller must skip the rest of
    // start-up but keep the event loop running, or the queued opening would not take place.
    co_return false;
}

}  // namespace kestrow
