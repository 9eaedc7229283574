/*
 * Handles the phone's messages while a launch waits on a startup question or on a screen that only
 * the computer can deal with. answerWhileWaiting reads the message against what is shown and then
 * cancels, presses the answer, drops the launch for another command, or sends the question out. A
 * launch is released before it is abandoned or followed, and held again when a menu is still there
 * after a press. Keys are pressed in the background, and follow then carries the launch on.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Overloaded.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Console/ConsoleQuestionReply.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

#include <algorithm>

namespace kestrow {

QCoro::Task<std::string> PhoneConsole::answerWhileWaiting(std::string message, WaitingLaunch waiting) {
    // The screen is either plain text or a menu. Plain text offers no options, so the message is
    // read as an ordinary command, and picking a number has nothing to act on.
    if (std::holds_alternative<std::string>(waiting.screen)) {
        ConsoleCommand command = ConsoleCommand::parse(message);
        if (std::holds_alternative<ConsoleCommand::Cancel>(command.value)) co_return co_await cancel(waiting);
        // Nothing but "cancel" is carried out before the phone has seen what waits.
        if (!waiting.isRelayed) co_return relay(waiting, std::string(ConsoleReplies::questionCameUp));
        if (std::holds_alternative<ConsoleCommand::Pick>(command.value)) {
            co_return std::string(ConsoleReplies::nothingToPress);
        }
        co_return co_await abandonFor(waiting, std::move(command));
    }
    const StartupMenu menu = std::get<StartupMenu>(waiting.screen);
    // The kind of question decides how the message is read, so the same words can mean different
    // things for different menus.
    const ConsoleQuestionKind kind = ConsoleReplies::kind(menu.question(waiting.launch.path));
    const ConsoleQuestionReply reply = ConsoleQuestionReply::read(message, kind);
    using R = ConsoleQuestionReply;
    if (std::holds_alternative<R::Cancel>(reply.value)) co_return co_await cancel(waiting);
    if (!waiting.isRelayed) co_return relay(waiting, std::string(ConsoleReplies::questionCameUp));
    // Options count from 1 for the phone: with three of them, 1 gives options[0], 3 gives
    // options[2], and 0 or 4 give nothing. Answers go on as labels, which is what the presser
    // works from.
    const auto labelOf = [&](int option) -> std::optional<std::string> {
        if (option < 1 || option > static_cast<int>(menu.options.size())) return std::nullopt;
        return menu.options[static_cast<std::size_t>(option - 1)].label;
    };
    if (const auto* choose = std::get_if<R::Choose>(&reply.value)) {
        // The reader bounds numbers by the question; one that names no option is no choice.
        const std::optional<std::string> label = labelOf(choose->option);
        if (!label) co_return ConsoleReplies::notAChoice(kind);
        // Named: a brace-built argument of an awaited call is destroyed twice by the compiler.
        const OwnAnswer chosen = Choose{*label};
        co_return co_await press(chosen, menu, waiting);
    }
    // One number outside the menu refuses the whole answer before any key is pressed. The set
    // makes a box named twice count once.
    if (const auto* tick = std::get_if<R::Tick>(&reply.value)) {
        std::set<std::string> labels;
        for (int box : tick->boxes) {
            const std::optional<std::string> label = labelOf(box);
            if (!label) co_return ConsoleReplies::notAChoice(kind);
            labels.insert(*label);
        }
        const OwnAnswer ticked = Tick{std::move(labels)};
        co_return co_await press(ticked, menu, waiting);
    }
    if (std::holds_alternative<R::RejectAll>(reply.value)) {
        const OwnAnswer none = RejectAll{};
        co_return co_await press(none, menu, waiting);
    }
    if (const auto* other = std::get_if<R::Other>(&reply.value)) co_return co_await abandonFor(waiting, other->command);
    // What can't be read as an answer leaves the launch waiting, so the next message can still
    // answer it.
    co_return ConsoleReplies::notAChoice(kind);
}

std::string PhoneConsole::relay(const WaitingLaunch& waiting, std::optional<std::string> lead) {
    // The waiting argument may be a copy, so the mark is set on the held launch itself, and only
    // while that is still the same one.
    if (waiting_ && waiting_->launch.key == waiting.launch.key) waiting_->isRelayed = true;
    // A number in the next message answers the question, never an old list.
    lastListing_.reset();
    std::string text;
    if (const auto* screen = std::get_if<std::string>(&waiting.screen)) {
        text = ConsoleReplies::waitingAtTheComputer(waiting.launch.path, *screen);
    } else {
        text = ConsoleReplies::question(std::get<StartupMenu>(waiting.screen).question(waiting.launch.path));
    }
    return lead ? ConsoleReplies::joined(*lead, text) : text;
}

// Releases the launch before awaiting its end, so it no longer stands as waiting during that time.
// The reply and the log both tell whether it really stopped.
QCoro::Task<std::string> PhoneConsole::cancel(WaitingLaunch waiting) {
    const std::stop_token stop = answerStop_;
    release(waiting, false);
    const PhoneLaunch& launch = waiting.launch;
    if (co_await abandon(launch, stop)) {
        note("Cancelled the launch in " + launch.folderForLog);
        co_return ConsoleReplies::cancelled(launch.folder);
    }
    note("Couldn't cancel the launch in " + launch.folderForLog);
    co_return ConsoleReplies::couldNotStop(launch.folder);
}

// Stops the waiting launch and then carries out the command, even when the stop failed. Both
// results are joined in one reply, so a launch that is still running does not go unmentioned.
QCoro::Task<std::string> PhoneConsole::abandonFor(WaitingLaunch waiting, ConsoleCommand command) {
    const std::stop_token stop = answerStop_;
    release(waiting, false);
    const PhoneLaunch& launch = waiting.launch;
    std::string lead;
    if (co_await abandon(launch, stop)) {
        note("Stopped the launch in " + launch.folderForLog + ": something else was written while its question waited");
        lead = ConsoleReplies::questionAbandoned(launch.folder);
    } else {
        lead = ConsoleReplies::couldNotStop(launch.folder);
    }
    const std::string answered = co_await answer(std::move(command));
    co_return ConsoleReplies::joined(lead, answered);
}

QCoro::Task<std::string> PhoneConsole::press(OwnAnswer answer, StartupMenu menu, WaitingLaunch waiting) {
    const std::stop_token stop = answerStop_;
    const PhoneLaunch launch = waiting.launch;
    // A menu drawn a moment ago may not read its keys yet.
    const Duration settled = now() - waiting.shownAt;
    // Waits only for what is left of the settling time: if answerSettle were 500 ms and the menu
    // appeared 200 ms ago, the rest would be 300 ms.
    if (settled < answerSettle) {
        const Duration settling = std::chrono::duration_cast<std::chrono::milliseconds>(answerSettle - settled);
        co_await rest(settling, stop);
        if (stop.stop_requested()) co_return std::string();
    }
    StartupQuestionPresser presser;
    std::optional<PhoneConsoleSessions::Pane> pane = ports_.sessions->pane(launch.key);
    // The closures keep their own copy of the pane, as they run in the background. Without a pane,
    // reading gives nothing and pressing reports false.
    presser.read = [pane]() -> std::optional<std::string> { return pane ? pane->read() : std::nullopt; };
    presser.press = [pane](TerminalKey key) { return pane && pane->press(key); };
    presser.deadline = pressDeadline;
    presser.settle = pressSettle;
    std::string reply;
    std::string logged;
    // Each case only prepares: it sets the reply and the log text and returns the call to make. No
    // key is pressed until inBackground runs that call, which holds the presser and the menu by
    // value.
    auto run = Overloaded{
        [&](const Choose& choose) {
            reply = ConsoleReplies::answered(choose.label);
            logged = "Answered '" + choose.label + "' in " + launch.folderForLog;
            return [presser, choose, menu] { return presser.choose(choose.label, menu); };
        },
        [&](const Tick& tick) {
            std::vector<std::string> names;
            // Goes through the menu and not the set, so the names come in the order shown on
            // screen. A menu of "search, files" is reported that way, while the set would put
            // files first.
            for (const StartupMenu::Option& option : menu.options) {
                if (tick.labels.contains(option.label)) names.push_back(option.label);
            }
            reply = ConsoleReplies::enabled(names);
            std::string joined;
            for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
            logged = names.empty() ? "Enabled none of the MCP servers in " + launch.folderForLog
                                   : "Enabled " + joined + " in " + launch.folderForLog;
            return [presser, tick, menu] { return presser.tick(tick.labels, menu); };
        },
        [&](const RejectAll&) {
            reply = std::string(ConsoleReplies::rejectedAll);
            logged = "Rejected all of the MCP servers in " + launch.folderForLog;
            return [presser, menu] { return presser.rejectAll(menu); };
        },
    };
    // Each case names the presser call it makes; the calls differ in type, so each runs here.
    StartupQuestionPresser::Outcome outcome;
    if (const auto* choose = std::get_if<Choose>(&answer)) {
        auto call = run(*choose);
        outcome = co_await inBackground(stop, call);
    } else if (const auto* tick = std::get_if<Tick>(&answer)) {
        auto call = run(*tick);
        outcome = co_await inBackground(stop, call);
    } else {
        auto call = run(std::get<RejectAll>(answer));
        outcome = co_await inBackground(stop, call);
    }
    throwIfStopped(stop);
    using Kind = StartupQuestionPresser::Outcome::Kind;
    switch (outcome.kind) {
        case Kind::pressed:
            release(waiting, false);
            note(logged);
            // Waits for the answered menu to go before following, so that follow is less likely to
            // meet the old question and take it for a new one.
            co_await questionLeaves(menu, launch.key);
            throwIfStopped(stop);
            {
                const std::optional<std::string> lead = reply;
                co_return co_await follow(launch, lead);
            }
        case Kind::changed:
            // The screen no longer shows the question that was answered. If a menu is there, its
            // question goes out with this reply and needs an answer of its own; otherwise the
            // launch is followed as usual.
            if (outcome.reading.menu) {
                hold(launch, *outcome.reading.menu, true);
                co_return ConsoleReplies::joined(ConsoleReplies::questionChanged,
                                                 ConsoleReplies::question(outcome.reading.menu->question(launch.path)));
            }
            {
                release(waiting, false);
                const std::optional<std::string> lead = std::string(ConsoleReplies::screenChanged);
                co_return co_await follow(launch, lead);
            }
        case Kind::gaveUp: break;
    }
    const std::string couldNot = ConsoleReplies::couldNotPress(outcome.reason);
    // The screen is read afresh after a failed press. A menu that is still there is held and asked
    // again; if none is left, the launch is followed with the failure as the first part of the
    // reply.
    if (const std::optional<StartupMenu> still = co_await menuOnScreen(launch.key, stop)) {
        hold(launch, *still, true);
        co_return ConsoleReplies::joined(couldNot, ConsoleReplies::question(still->question(launch.path)));
    }
    release(waiting, false);
    const std::optional<std::string> lead = couldNot;
    co_return co_await follow(launch, lead);
}

// Reads the screen until the answered question is gone; a different question also counts as gone.
// Both the number of reads and the time are limited, and reaching either limit is no error: press
// then simply goes on to follow.
QCoro::Task<> PhoneConsole::questionLeaves(StartupMenu menu, SessionKey key) {
    const std::stop_token stop = answerStop_;
    const Instant deadline = now() + questionLeavesWithin;
    for (int reads = 1;; ++reads) {
        const std::optional<StartupMenu> shown = co_await menuOnScreen(key, stop);
        if (!shown || !shown->isSameQuestion(menu)) co_return;
        co_await rest(followPause, stop);
        if (stop.stop_requested()) co_return;
        if (reads >= questionLeavesReads || now() >= deadline) co_return;
    }
}

}  // namespace kestrow
