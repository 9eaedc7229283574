/*
 * Builds the wording of two dialogs as plain values: the question before quitting, and the notice
 * about programs that could not be stopped. QuitPrompt::make() returns none when there is nothing
 * to ask, words a terminal-only prompt itself, and otherwise takes the result of sessionsPrompt()
 * and appends what happens to the terminals. Sessions are split by outlivesTheApp, and that split
 * decides both the sentences and the buttons. Nothing here stops a program; a button only carries
 * a Choice.
 */
#include "KestrowUI/Runner/QuitPrompt.h"

#include "KestrowUI/Shells/ShellClosing.h"

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

constexpr std::size_t listedSessions = 8;
const std::string bullet = "\u2022 ";
const std::string blankLine = "\n\n";
const std::string appName = "Moorwick";
const std::string anotherComputer = "another computer";

// Shows the first eight names, then a count of the rest: ten sessions give eight lines and "and 2
// more". Callers turn markingEnding on only for a mixed list, where the reader must tell the
// ending sessions from the kept ones.
std::string nameList(const std::vector<QuitPrompt::Session>& sessions, bool markingEnding) {
    std::string list;
    for (std::size_t index = 0; index < sessions.size() && index < listedSessions; ++index) {
        const auto& session = sessions[index];
        if (!list.empty()) list += "\n";
        list += bullet + session.name;
        if (session.machine) list += " on " + *session.machine;
        if (markingEnding && !session.outlivesTheApp) list += " (not kept running)";
    }
    if (sessions.size() > listedSessions) {
        list += "\n" + bullet + "and " + std::to_string(sessions.size() - listedSessions) + " more";
    }
    return list;
}

// Expects a group that is not empty, as anything but one session gets the plural. One session
// reachable elsewhere is enough to add the wider warning for the whole group.
std::string consequence(const std::vector<QuitPrompt::Session>& group) {
    const bool elsewhere = std::any_of(group.begin(), group.end(), [](const auto& s) { return s.isReachableElsewhere; });
    if (group.size() == 1) {
        return std::string("Quitting stops it") + (elsewhere ? " here and anywhere else it's open" : "") +
               ". The conversation is kept and can be resumed.";
    }
    return std::string("Quitting stops them") + (elsewhere ? " here and anywhere else they're open" : "") +
           ". Their conversations are kept and can be resumed.";
}

// Gives one sentence per machine, in order of first appearance, which a vector keeps and a hash
// map would not. Sessions without a machine name are counted together under "another computer".
// The result is empty when every kept session can be reached.
std::string unreachableNote(const std::vector<QuitPrompt::Session>& kept) {
    std::vector<std::pair<std::string, int>> groups;
    for (const auto& session : kept) {
        if (!session.isUnreachable) continue;
        const std::string machine = session.machine.value_or(anotherComputer);
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == machine; });
        if (found == groups.end()) {
            groups.emplace_back(machine, 1);
        } else {
            ++found->second;
        }
    }
    std::string note;
    for (const auto& [machine, count] : groups) {
        if (!note.empty()) note += " ";
        note += count == 1 ? "One session on " + machine + " can't be reached, and keeps running."
                           : std::to_string(count) + " sessions on " + machine + " can't be reached, and keep running.";
    }
    return note;
}

// Needs at least one session; make() deals with the empty list before calling.
QuitPrompt sessionsPrompt(const std::vector<QuitPrompt::Session>& sessions, const std::optional<std::string>& notice) {
    QuitPrompt prompt;
    prompt.title = sessions.size() == 1 ? "One session is still running."
                                        : std::to_string(sessions.size()) + " sessions are still running.";
    std::vector<QuitPrompt::Session> kept;
    std::vector<QuitPrompt::Session> ending;
    for (const auto& session : sessions) (session.outlivesTheApp ? kept : ending).push_back(session);

    // With nothing kept, quitting stops every session, so the button that goes ahead carries
    // stopAllAndQuit rather than quit. The notice is added only on this path.
    if (kept.empty()) {
        prompt.body = nameList(sessions, false) + blankLine + consequence(sessions);
        if (notice) prompt.body += blankLine + *notice + ".";
        prompt.buttons = {{"Quit Anyway", QuitPrompt::Choice::stopAllAndQuit}, {"Cancel", QuitPrompt::Choice::cancel}};
        return prompt;
    }
    prompt.buttons.push_back({"Quit", QuitPrompt::Choice::quit});
    // Stopping is offered only if some kept session can be reached. If all kept ones are
    // unreachable, Quit and Cancel remain and the note at the end says why those sessions keep
    // running.
    if (std::any_of(kept.begin(), kept.end(), [](const auto& s) { return !s.isUnreachable; })) {
        prompt.buttons.push_back({sessions.size() == 1 ? "Stop It and Quit" : "Stop All and Quit",
                                  QuitPrompt::Choice::stopAllAndQuit});
    }
    prompt.buttons.push_back({"Cancel", QuitPrompt::Choice::cancel});
    if (ending.empty()) {
        prompt.body = nameList(sessions, false) + blankLine +
                      (sessions.size() == 1 ? "It keeps" : "They keep") + " running after " + appName +
                      " quits, and will be here when " + appName + " opens again.";
    } else {
        // The count covers kept sessions and the consequence only the ending ones: with two kept
        // and one ending, the text says "2 keep running" and then "Quitting stops it".
        prompt.body = nameList(sessions, true) + blankLine +
                      (kept.size() == 1 ? std::string("One keeps") : std::to_string(kept.size()) + " keep") +
                      " running after " + appName + " quits. " + consequence(ending);
    }
    if (const std::string note = unreachableNote(kept); !note.empty()) prompt.body += blankLine + note;
    return prompt;
}

}  // namespace

// The terminals argument matters only beside sessions; without any, the prompt depends on
// endingPrograms alone.
std::optional<QuitPrompt> QuitPrompt::make(const std::vector<Session>& sessions,
                                           const std::optional<std::string>& hostingNotice, int terminals,
                                           const std::vector<std::string>& endingPrograms) {
    const std::string running = ShellClosing::running(endingPrograms);
    if (sessions.empty()) {
        // Idle terminals alone are no reason to ask, so none is returned.
        if (endingPrograms.empty()) return std::nullopt;
        QuitPrompt prompt;
        prompt.title = endingPrograms.size() == 1
                           ? "A terminal is still running something."
                           : std::to_string(endingPrograms.size()) + " terminals are still running something.";
        prompt.body = running + " in a terminal beside a session, and quitting ends it.";
        if (hostingNotice) prompt.body += blankLine + *hostingNotice + ".";
        // There is no session to stop here, so going ahead is a plain quit.
        prompt.buttons = {{"Quit Anyway", Choice::quit}, {"Cancel", Choice::cancel}};
        return prompt;
    }
    QuitPrompt prompt = sessionsPrompt(sessions, hostingNotice);
    if (terminals > 0) {
        const std::string beside = sessions.size() == 1 ? " beside it" : " beside them";
        prompt.body += blankLine + (terminals == 1 ? "The terminal" + beside + " goes"
                                                   : "The " + std::to_string(terminals) + " terminals" + beside + " go") +
                       " the same way.";
        // The place depends on both counts: one terminal gives "in it", several programs give "in
        // them", and one program among several terminals gives "in one".
        if (!endingPrograms.empty()) {
            const bool several = endingPrograms.size() > 1;
            prompt.body += " " + running + (terminals == 1 ? " in it" : several ? " in them" : " in one") +
                           ", and quitting ends " + (several ? "them." : "it.");
        }
    }
    // True only if no terminal program would end and every session outlives the application; a
    // single exception makes it false.
    prompt.quitEndsNothing = endingPrograms.empty() &&
                             std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return s.outlivesTheApp; });
    return prompt;
}

// An empty list gives no notice, so past this point there is at least one session or terminal to
// name.
std::optional<UnstoppedNotice> UnstoppedNotice::make(const std::vector<Program>& programs) {
    if (programs.empty()) return std::nullopt;
    std::vector<Program> sessions;
    std::size_t terminals = 0;
    for (const Program& program : programs) {
        if (program.isTerminal) {
            ++terminals;
        } else {
            sessions.push_back(program);
        }
    }
    UnstoppedNotice notice;
    const auto counted = [](std::size_t count, const std::string& one, const std::string& several) {
        return count == 1 ? one : std::to_string(count) + " " + several;
    };
    // Terminals reach the title only when no session is involved; otherwise they are mentioned at
    // the end of the body.
    notice.title = sessions.empty() ? counted(terminals, "A terminal", "terminals") + " couldn't be stopped."
                                    : counted(sessions.size(), "One session", "sessions") + " couldn't be stopped.";
    std::string list;
    for (std::size_t index = 0; index < sessions.size() && index < listedSessions; ++index) {
        if (!list.empty()) list += "\n";
        list += bullet + sessions[index].name + " on " + sessions[index].machine;
    }
    if (sessions.size() > listedSessions) {
        list += "\n" + bullet + "and " + std::to_string(sessions.size() - listedSessions) + " more";
    }
    // Why, machine by machine, in order of first appearance.
    std::vector<std::pair<std::string, bool>> machines;
    for (const Program& program : programs) {
        const auto found = std::find_if(machines.begin(), machines.end(), [&](const auto& m) { return m.first == program.machine; });
        // Each machine is explained once, and its first program in the list decides whether it
        // "didn't answer" or "is not connected".
        if (found == machines.end()) machines.emplace_back(program.machine, program.didNotAnswer);
    }
    std::string why;
    for (const auto& [machine, didNotAnswer] : machines) {
        if (!why.empty()) why += " ";
        why += machine + (didNotAnswer ? " didn't answer the stop." : " is not connected.");
    }
    // The pronoun must agree with the title, so it follows the session count if there are sessions
    // and the terminal count if not.
    const bool several = sessions.empty() ? terminals > 1 : sessions.size() > 1;
    why += std::string(" ") + (several ? "They keep" : "It keeps") + " running there, and will be here when " + appName +
           " opens again.";
    // For two sessions and one terminal this adds "So does the terminal beside them."
    if (!sessions.empty() && terminals > 0) {
        const std::string beside = sessions.size() == 1 ? " beside it." : " beside them.";
        why += terminals == 1 ? " So does the terminal" + beside : " So do " + std::to_string(terminals) + " terminals" + beside;
    }
    // With only terminals the list is empty, so the explanation stands alone without a leading
    // blank line.
    notice.body = list.empty() ? why : list + blankLine + why;
    return notice;
}

}  // namespace kestrow
