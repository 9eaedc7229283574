/*
 * Sees a launched session through from its start until it is up, has ended or is given up. follow
 * polls the session and its terminal screen and composes the reply; when its time runs out,
 * followLater hands the launch to a background task that goes on in keepFollowing. A start-up
 * question goes through hold into waiting_, which has room for one launch, and a watch then calls
 * review until the slot is released. State may change during a co_await, so stops and waiting_ are
 * looked at again afterwards. Tasks are moved to chores_ rather than destroyed on the spot,
 * because some are dropped from inside their own coroutine.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

namespace kestrow {

namespace {

using ConsoleReplies::literal;

// At its prompt box, not blocked on a permission or a question at the Mac.
bool isWaitingForInput(const ConsoleRunningSession& session) {
    // A session whose activity is unknown counts as not waiting, so no prompt is typed on a guess.
    return session.activity && session.activity->state == SessionState::waitingForInput &&
           !session.activity->asksThePerson();
}

bool sameScreen(const PhoneConsole::WaitingLaunch::Screen& a, const PhoneConsole::WaitingLaunch::Screen& b) {
    return a == b;
}

// Only two menus can match. A raw text on either side gives false, so in hold any change from, to
// or between texts counts as a new question.
bool sameQuestion(const PhoneConsole::WaitingLaunch::Screen& a, const PhoneConsole::WaitingLaunch::Screen& b) {
    const auto* first = std::get_if<StartupMenu>(&a);
    const auto* second = std::get_if<StartupMenu>(&b);
    return first && second && first->isSameQuestion(*second);
}

}  // namespace

QCoro::Task<> PhoneConsole::rest(Duration duration, std::stop_token stop) {
    // A failed pause counts as passed; the caller looks at its stop after it.
    co_await pause(duration, stop);
}

// An empty result has two causes: the screen could not be read, or it shows no menu. A caller that
// must tell them apart reads the screen itself, as follow does.
QCoro::Task<std::optional<StartupMenu>> PhoneConsole::menuOnScreen(SessionKey key, std::stop_token stop) {
    const std::optional<std::string> screen = co_await ports_.sessions->screen(key);
    throwIfStopped(stop);
    if (!screen) co_return std::nullopt;
    co_return StartupQuestionScreen::read(*screen).menu;
}

std::vector<SessionKey> PhoneConsole::followed() const {
    std::vector<SessionKey> keys;
    for (const auto& [key, task] : followers_) {
        // A follower that is stopped throws before it removes its own entry, so a finished task
        // can still sit in the map.
        if (!task.isFinished()) keys.push_back(key);
    }
    return keys;
}

// Loops until the session has ended, has a bridge, is held at a question or text, or the deadline
// passes; each of these sets the reply and breaks. A stop noticed after the pause gives an empty
// string, while one noticed after another wait leaves through throwIfStopped.
QCoro::Task<std::string> PhoneConsole::follow(PhoneLaunch launch, std::optional<std::string> lead) {
    const std::stop_token stop = answerStop_;
    // Counted from the start of the answer where that is known: if 3 seconds have gone by before
    // this call, the follow has 3 seconds less.
    const Instant deadline = answerStartedAt_.value_or(now()) + followFor;
    const Duration textLimit = launch.key.machine() ? machineTextScreenLimit : textScreenLimit;
    // Start of the current stretch of text that is no menu. An unreadable screen, a blank one or a
    // registered session clears it, so the limit has to pass anew.
    std::optional<Instant> textSince;
    bool screenSeen = false;
    // Keeps the last snapshot even when a later look finds no session, since the reply for a
    // resumed launch at the deadline is built from it.
    std::optional<ConsoleRunningSession> lastSeen;
    std::optional<ConsoleRunningSession> seen;
    std::string reply;
    for (int passes = 1;; ++passes) {
        seen = ports_.sessions->session(launch.key);
        if (seen) lastSeen = seen;
        // Tested before the bridges, so a session that has ended is reported as ended even if its
        // snapshot still lists one.
        if (seen && !seen->isLive) {
            if (launch.resumed) {
                reply = ConsoleReplies::resumeFailed(literal(launch.resumed->displayName), endedAtStart);
            } else {
                note("The session in " + launch.folderForLog + " ended as soon as it started");
                reply = ConsoleReplies::endedAtStart(launch.folder);
            }
            break;
        }
        if (seen && !seen->bridges.empty()) {
            if (launch.resumed) {
                std::string answered = co_await resumedReply(*seen, *launch.resumed);
                reply = std::move(answered);
            } else {
                // The same deadline is passed on, so waiting for the prompt box uses up what is
                // left of this follow and gets no time of its own.
                std::string answered = co_await upReply(launch, deadline);
                reply = std::move(answered);
            }
            throwIfStopped(stop);
            break;
        }
        // The screen matters only until the session registers. From then on the loop just waits
        // for a bridge, an end or the deadline.
        if (!seen || !seen->isRegistered) {
            const std::optional<std::string> screen = co_await ports_.sessions->screen(launch.key);
            throwIfStopped(stop);
            if (!screen) {
                textSince.reset();
            } else if (StartupQuestionScreen::showsNothing(*screen)) {
                // Read, but nothing drawn yet: a slow start clears its screen between questions.
                textSince.reset();
                screenSeen = true;
            } else if (auto menu = StartupQuestionScreen::read(*screen).menu) {
                // hold refuses while another launch's relayed question has the slot. The loop then
                // goes on and tries again at its next pass, until the deadline.
                if (hold(launch, *menu, true)) {
                    reply = ConsoleReplies::question(menu->question(launch.path));
                    break;
                }
                screenSeen = true;
            } else {
                if (!textSince) textSince = now();
                // The clock runs over any text, so changing words don't restart it: with text
                // first seen at second 2 and a limit of 10, the first pass at or after second 12
                // tries to hold it. Before that, the && keeps hold from being called at all.
                if (now() - *textSince >= textLimit && hold(launch, *screen, true)) {
                    reply = ConsoleReplies::waitingAtTheComputer(launch.path, *screen);
                    break;
                }
                screenSeen = true;
            }
        } else {
            textSince.reset();
        }
        // Checked after the looks, so a follow that begins past its deadline still makes one full
        // pass before it answers.
        if (now() >= deadline) {
            // The launch gets its background follower before the reply is made, so it stays
            // followed once this answer is out.
            followLater(launch);
            if (launch.resumed) {
                std::string answered = co_await resuming(lastSeen, *launch.resumed);
                reply = std::move(answered);
                throwIfStopped(stop);
            } else {
                // True only if no pass could read a screen and the last look found no registered
                // session; the reply then differs from that of a start that was seen.
                const bool unseen = !screenSeen && (!seen || !seen->isRegistered);
                reply = ConsoleReplies::starting(ConsoleReplies::place(launch.folder, launch.project),
                                                 launch.prompt.has_value(), unseen);
            }
            break;
        }
        co_await rest(followPause, stop);
        // rest doesn't report a stop, so it has to be asked for here before another pass begins.
        if (stop.stop_requested()) co_return std::string();
        // About once a second the runner looks again rather than at its next pass.
        if (passes % 4 == 0) {
            co_await ports_.sessions->refreshSurvey();
            throwIfStopped(stop);
        }
    }
    if (lead) co_return ConsoleReplies::joined(*lead, reply);
    co_return reply;
}

// Without a prompt the answer is immediate. Otherwise this waits until the session both has a
// bridge and sits at its prompt box, types the prompt once, and tells in the reply what became of
// it.
QCoro::Task<std::string> PhoneConsole::upReply(PhoneLaunch launch, Instant deadline) {
    const std::stop_token stop = answerStop_;
    const std::string place = ConsoleReplies::place(launch.folder, launch.project);
    if (!launch.prompt) co_return ConsoleReplies::started(place, std::nullopt);
    for (int passes = 1;; ++passes) {
        const std::optional<ConsoleRunningSession> seen = ports_.sessions->session(launch.key);
        if (seen && !seen->bridges.empty() && isWaitingForInput(*seen)) {
            const bool typed = co_await typeFirstPrompt(launch, stop);
            // A failed try is reported and not repeated: no follower is started here, so nothing
            // types the prompt a second time.
            co_return ConsoleReplies::started(
                place, typed ? ConsoleReplies::PromptFate::sent : ConsoleReplies::PromptFate::failed);
        }
        if (now() >= deadline) {
            // The launch still carries its prompt, so keepFollowing can type it later; that is why
            // the reply says waiting and not failed.
            followLater(launch);
            co_return ConsoleReplies::started(place, ConsoleReplies::PromptFate::waiting);
        }
        co_await rest(followPause, stop);
        if (stop.stop_requested()) co_return std::string();
        if (passes % 4 == 0) {
            co_await ports_.sessions->refreshSurvey();
            throwIfStopped(stop);
        }
    }
}

QCoro::Task<bool> PhoneConsole::typeFirstPrompt(PhoneLaunch launch, std::stop_token stop) {
    if (!launch.prompt) co_return false;
    const bool typed = co_await ports_.sessions->submit(launch.key, *launch.prompt);
    // The submit has been made by now. A stop noticed here skips the note and the result, but
    // takes nothing back that was typed.
    throwIfStopped(stop);
    note((typed ? "Typed the first prompt into the session in " : "Couldn't type the first prompt into the session in ") +
         launch.folderForLog);
    co_return typed;
}

// Starts the one background follower a key may have, replacing an earlier one.
void PhoneConsole::followLater(PhoneLaunch launch) {
    const SessionKey key = launch.key;
    // Each follower gets a number of its own, entered before its task exists. If follower 4 is
    // replaced by 5, the map holds 5, and 4 can tell that the entries are no longer its own.
    const std::uint64_t token = ++nextFollowerToken_;
    followerTokens_.insert_or_assign(key, token);
    // The task the entry held, if any, is cancelled as it is replaced.
    // Through std::function, as spawn does: g++ 12 destroys twice the captures of a lambda that
    // the task's coroutine takes by value.
    std::function<QCoro::Task<>(std::stop_token)> body = [this, launch = std::move(launch),
                                                          token](std::stop_token stop) -> QCoro::Task<> {
        // followLate takes the launch by value, so its frame holds its own copy and doesn't lean
        // on the captures of this lambda.
        return followLate(launch, token, stop);
    };
    followers_.insert_or_assign(key, UITask(std::move(body), "phone launch follower"));
}

QCoro::Task<> PhoneConsole::followLate(PhoneLaunch launch, std::uint64_t token, std::stop_token stop) {
    co_await keepFollowing(launch, stop);
    // A stopped follower leaves here, before the clean-up: whoever cancelled it has dealt with its
    // entry.
    throwIfStopped(stop);
    // A follower that was replaced finds another token and leaves the entries to its successor.
    auto owner = followerTokens_.find(launch.key);
    if (owner == followerTokens_.end() || owner->second != token) co_return;
    followerTokens_.erase(owner);
    // Dropping its own task last: nothing of this frame is used after it.
    auto entry = followers_.find(launch.key);
    if (entry != followers_.end()) {
        // The task being moved is the one running this code. Erasing it outright would destroy it
        // in the middle of its own coroutine, so chores_ takes it over.
        UITask ending = std::move(entry->second);
        followers_.erase(entry);
        chores_.push_back(std::move(ending));
    }
}

// Looks at the session once per pause, up to laterChecks times. It returns early when the session
// is gone or has ended, its question is held, its prompt has been dealt with, or it is in the Code
// list with no prompt to type. Code after the loop runs only when the checks are used up.
QCoro::Task<> PhoneConsole::keepFollowing(PhoneLaunch launch, std::stop_token stop) {
    co_await rest(laterPause, stop);
    if (stop.stop_requested()) co_return;
    bool seenWorking = false;
    for (int checks = 0;; ++checks) {
        const std::optional<ConsoleRunningSession> seen = ports_.sessions->session(launch.key);
        if (!seen) co_return;
        if (!seen->isLive) {
            note("The session in " + launch.folderForLog + " ended before it was up");
            co_return;
        }
        const bool inCodeList = !seen->bridges.empty();
        // A background follower asks for the slot only while it is empty, so it doesn't push out
        // another waiting launch.
        if (!inCodeList && !seen->isRegistered && !waiting_) {
            const std::optional<StartupMenu> menu = co_await menuOnScreen(launch.key, stop);
            // Asked again because another launch may have been held while the screen was being
            // read.
            if (menu && !waiting_) {
                // Not relayed, as no reply carries this question yet. hold also cancels this very
                // follower and moves it to chores_, so it must return right after.
                hold(launch, *menu, false);
                co_return;
            }
        }
        if (inCodeList && !launch.prompt) co_return;
        // The prompt goes in once the agent sits at its prompt box, whether or not its Remote
        // Control is up yet: without it (its server unreachable, the account without it) the
        // person's prompt would be lost, and it does not keep the session out of the Code list
        // later. Work before the Code list is its start-up, no sign of someone at the Mac: a
        // prompt typed there is found in the store.
        const bool ready = inCodeList || seen->isRegistered;
        if (ready && launch.prompt) {
            // Work counts as use by someone only once the session is in the Code list.
            if (inCodeList && seen->activity && seen->activity->state == SessionState::working) seenWorking = true;
            if (isWaitingForInput(*seen)) {
                const std::string inUse = "Didn't type the first prompt into the session in " + launch.folderForLog +
                                          ": it was in use at the Mac";
                // It worked in the Code list and is back at its prompt box, so somebody has used
                // it, and typing the launch's prompt now would cut into their conversation.
                if (seenWorking) {
                    note(inUse);
                    co_return;
                }
                std::optional<SessionSummary> summary;
                if (ports_.store) {
                    // Captures copies of the store and the key, so the background read doesn't
                    // touch this object.
                    auto read = [store = ports_.store, key = launch.key] { return store->session(key); };
                    try {
                        summary = co_await inBackground(stop, read);
                    } catch (const CancellationError&) {
                        // Passed on ahead of the catch-all, which would otherwise swallow a stop
                        // and let the prompt be typed.
                        throw;
                    } catch (...) {
                        // Typed as if it had no first prompt yet.
                    }
                    throwIfStopped(stop);
                }
                // The store already has a first query, so the conversation was begun without this
                // prompt.
                if (summary && summary->firstQuery) {
                    note(inUse);
                    co_return;
                }
                co_await typeFirstPrompt(launch, stop);
                co_return;
            }
        }
        // Leaves before another pause. With laterChecks at 3 there are three looks and three
        // pauses, one ahead of each look.
        if (checks == laterChecks - 1) break;
        co_await rest(laterPause, stop);
        if (stop.stop_requested()) co_return;
    }
    const std::optional<ConsoleRunningSession> seen = ports_.sessions->session(launch.key);
    if (!seen || !seen->isLive) co_return;
    const std::string notInList = "Couldn't type the first prompt into the session in " + launch.folderForLog +
                                  ": it wasn't in the Code list after ten minutes";
    // A registered session did start, so it is left running and only its prompt is given up.
    if (seen->isRegistered) {
        if (launch.prompt) note(notInList);
        co_return;
    }
    if (launch.key.machine()) {
        // A machine's session is stopped only while it is known to sit on a question.
        const std::optional<StartupMenu> menu = co_await menuOnScreen(launch.key, stop);
        if (!menu) {
            if (launch.prompt) note(notInList);
            co_return;
        }
    }
    // The last argument says that the caller is the follower itself; abandon would otherwise
    // cancel the task it is running in.
    if (co_await abandon(launch, stop, true)) {
        // No reply is being composed here, so the outcome is queued in nextReplyLeads_.
        nextReplyLeads_.push_back(ConsoleReplies::notUpInTime(launch.folder));
        note("Stopped the launch in " + launch.folderForLog + ": it wasn't up after ten minutes");
    } else {
        nextReplyLeads_.push_back(ConsoleReplies::couldNotStop(launch.folder));
        note("Couldn't stop the launch in " + launch.folderForLog + ", not up after ten minutes");
    }
}

// Puts a launch into the single waiting slot, or updates it if it is there already. The answer is
// false only when another launch has the slot and its question was already relayed.
bool PhoneConsole::hold(const PhoneLaunch& launch, WaitingLaunch::Screen screen, bool relayed) {
    if (waiting_ && waiting_->launch.key == launch.key) {
        if (!sameScreen(waiting_->screen, screen)) {
            // A redrawn screen of the same question keeps its time and its relayed mark. A
            // different question starts both over, but since stays, so the waiting limit runs from
            // the first hold.
            if (!sameQuestion(waiting_->screen, screen)) {
                waiting_->shownAt = now();
                waiting_->isRelayed = false;
            }
            waiting_->screen = std::move(screen);
        }
        // Once relayed, a question stays so: a later hold that passes false doesn't undo it.
        waiting_->isRelayed = waiting_->isRelayed || relayed;
        if (relayed) lastListing_.reset();
        return true;
    }
    if (waiting_) {
        if (waiting_->isRelayed) return false;
        // Copied before the release, which empties waiting_. The earlier launch, whose question
        // was not relayed, goes back to a follower and so is not lost.
        const PhoneLaunch earlier = waiting_->launch;
        release(*waiting_, false);
        followLater(earlier);
    }
    if (auto follower = followers_.find(launch.key); follower != followers_.end()) {
        // Moved out first: a follower that holds its own launch is ending and must not be cut short here.
        UITask cancelled = std::move(follower->second);
        followers_.erase(follower);
        cancelled.cancel();
        chores_.push_back(std::move(cancelled));
    }
    const Instant at = now();
    // Both times start equal. The first runs against waitingLimit, the second starts over with
    // each new question.
    waiting_ = WaitingLaunch{launch, std::move(screen), at, at, relayed};
    if (relayed) lastListing_.reset();
    // The slot must be filled by now, because the watch reads its key from waiting_ before its
    // first pause.
    waitingWatch_ = UITask([this](std::stop_token stop) { return watchWaiting(stop); }, "phone launch watch");
    return true;
}

QCoro::Task<> PhoneConsole::watchWaiting(std::stop_token stop) {
    // Started by the hold, before its first pause: the launch that waits is the one it watches.
    const SessionKey key = waiting_->launch.key;
    while (!stop.stop_requested()) {
        co_await rest(waitingWatchPause, stop);
        if (stop.stop_requested()) co_return;
        // Another launch may have taken the slot during the pause; it has a watch of its own.
        if (!waiting_ || waiting_->launch.key != key) co_return;
        // review gets a copy of the slot, and true so that a release inside it doesn't cancel the
        // watch that is calling.
        if (!co_await review(*waiting_, true, stop)) co_return;
    }
}

// Does nothing unless the slot still holds this launch. The argument may refer to waiting_ itself,
// as in hold, so it must not be read after the reset.
void PhoneConsole::release(const WaitingLaunch& waiting, bool fromItsWatch) {
    if (!waiting_ || waiting_->launch.key != waiting.launch.key) return;
    waiting_.reset();
    // A watch that released it ends by itself, by what its review answered.
    if (!fromItsWatch) waitingWatch_.cancel();
    chores_.push_back(std::move(waitingWatch_));
    // Leaves an empty task behind, ready for the next hold to assign.
    waitingWatch_ = UITask();
}

void PhoneConsole::letGoOfLaunches() {
    if (waiting_) release(*waiting_, false);
    // The stop goes to every follower before the first task is moved away.
    for (auto& [key, task] : followers_) task.cancel();
    for (auto& [key, task] : followers_) chores_.push_back(std::move(task));
    followers_.clear();
}

// Decides what becomes of a held launch and returns it if it still waits, or nothing once it is
// released. It works on its own copy, so the launch stays readable after a release has emptied the
// slot.
QCoro::Task<std::optional<PhoneConsole::WaitingLaunch>> PhoneConsole::review(WaitingLaunch waiting, bool fromItsWatch,
                                                                             std::stop_token stop) {
    const PhoneLaunch& launch = waiting.launch;
    const std::optional<ConsoleRunningSession> seen = ports_.sessions->session(launch.key);
    if (!seen || !seen->isLive) {
        release(waiting, fromItsWatch);
        co_return std::nullopt;
    }
    // The session got past its question without an answer through the phone, so the prompt is
    // dropped instead of being typed into a session in use.
    if (!seen->bridges.empty() || seen->isRegistered) {
        release(waiting, fromItsWatch);
        if (launch.prompt) {
            note("Didn't type the first prompt into the session in " + launch.folderForLog +
                 ": its question was answered at the Mac");
        }
        co_return std::nullopt;
    }
    if (now() - waiting.since >= waitingLimit) {
        if (co_await mayStop(launch, waiting.screen, stop)) {
            co_await timeOut(waiting, fromItsWatch, stop);
        } else {
            // Not allowed to stop it: the launch is let go and its session runs on.
            release(waiting, fromItsWatch);
        }
        co_return std::nullopt;
    }
    if (std::holds_alternative<std::string>(waiting.screen)) {
        const std::optional<StartupMenu> menu = co_await menuOnScreen(launch.key, stop);
        // A text has turned into a menu. It becomes a new, unrelayed question, provided the slot
        // still holds this launch after the read.
        if (menu && waiting_ && waiting_->launch.key == launch.key) {
            waiting_->screen = *menu;
            waiting_->shownAt = now();
            waiting_->isRelayed = false;
        }
    }
    // A copy: a member returned from a coroutine would be moved from.
    std::optional<WaitingLaunch> still;
    if (waiting_ && waiting_->launch.key == launch.key) still = waiting_;
    co_return still;
}

// A session with no machine in its key may be stopped at once. One on a machine must show a menu
// now, or exactly the text that was held: a held "Continue" still on screen allows it,
// "Continuing" doesn't. An unreadable screen forbids it.
QCoro::Task<bool> PhoneConsole::mayStop(PhoneLaunch launch, std::optional<WaitingLaunch::Screen> showing,
                                        std::stop_token stop) {
    if (!launch.key.machine()) co_return true;
    const std::optional<std::string> screen = co_await ports_.sessions->screen(launch.key);
    throwIfStopped(stop);
    if (!screen) co_return false;
    if (StartupQuestionScreen::read(*screen).isMenu()) co_return true;
    const auto* text = showing ? std::get_if<std::string>(&*showing) : nullptr;
    co_return text != nullptr && *text == *screen;
}

QCoro::Task<> PhoneConsole::timeOut(WaitingLaunch waiting, bool fromItsWatch, std::stop_token stop) {
    // The slot may have changed hands while mayStop read the screen; this launch is then no longer
    // ours to end.
    if (!waiting_ || waiting_->launch.key != waiting.launch.key) co_return;
    // Freed before the stop is awaited, so another launch can be held meanwhile.
    release(waiting, fromItsWatch);
    const PhoneLaunch& launch = waiting.launch;
    if (co_await abandon(launch, stop)) {
        nextReplyLeads_.push_back(ConsoleReplies::questionTimedOut(launch.folder));
        note("Stopped the launch in " + launch.folderForLog + ": its question waited ten minutes");
    } else {
        nextReplyLeads_.push_back(ConsoleReplies::couldNotStop(launch.folder));
        note("Couldn't stop the launch in " + launch.folderForLog + ", whose question waited ten minutes");
    }
}

// Asks for the launch to be ended and judges by the session's state afterwards: not found closes
// the tab and counts as stopped, found but not live counts too, and still live gives false.
QCoro::Task<bool> PhoneConsole::abandon(PhoneLaunch launch, std::stop_token stop, bool byItsFollower) {
    if (auto follower = followers_.find(launch.key); !byItsFollower && follower != followers_.end()) {
        UITask cancelled = std::move(follower->second);
        followers_.erase(follower);
        cancelled.cancel();
        chores_.push_back(std::move(cancelled));
    }
    co_await ports_.sessions->abandonLaunch(launch.key);
    throwIfStopped(stop);
    const std::optional<ConsoleRunningSession> seen = ports_.sessions->session(launch.key);
    if (!seen) {
        ports_.sessions->closeTab(launch.key);
        co_return true;
    }
    co_return !seen->isLive;
}

}  // namespace kestrow
