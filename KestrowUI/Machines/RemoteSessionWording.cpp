/*
 * Composes the sentences shown for a session whose machine can't serve it, from the machine's
 * name, its state and a reason where there is one. The functions keep nothing between calls and
 * build a fresh value from their arguments. The cover for a machine's state is chosen in
 * overlay(), while the situations that the state doesn't tell, such as unread sessions or input
 * without an answer, have builders of their own. A cover already built can be passed through
 * withInputUnanswered(), which puts a warning ahead of its detail.
 */
#include "KestrowUI/Machines/RemoteSessionWording.h"

#include <QDateTime>

namespace kestrow {

namespace {

// When a machine that could not be reached is tried again by itself: its pauses grow to a
// minute, which "Reconnecting…" alone leaves the person to wait out without a word.
std::optional<std::string> nextTry(const std::optional<MachineState>& state) {
    // Takes the state unfiltered: a missing state, another kind or no set time gives no sentence,
    // so overlay() can ask for every kind.
    if (!state || state->kind != MachineState::Kind::unreachable || !state->nextTry) return std::nullopt;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(state->nextTry->time_since_epoch()).count();
    // The count is read as milliseconds since the Unix epoch and turned into local time, so the
    // hour is the one on the person's own clock. The date is dropped.
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    return "The next try is at " + time.toString(QStringLiteral("HH:mm:ss")).toStdString() + ".";
}

// Shared by the covers that wait on the machine, so their promise reads the same. It stays
// conditional because the session may have ended meanwhile.
std::string comesBackOnceAnswered(const std::string& name) {
    return "If this session is still running there, it comes back here once " + name + " answers.";
}

// A reason that is empty once trimmed counts as none, which keeps unreadServer() from adding a
// bare line break.
std::optional<std::string> trimmedShortfall(const std::optional<std::string>& shortfall) {
    if (!shortfall) return std::nullopt;
    std::string reason = text::trimmed(*shortfall);
    if (reason.empty()) return std::nullopt;
    return reason;
}

}  // namespace

RemoteSessionWording::Overlay RemoteSessionWording::overlay(const std::string& name,
                                                            const std::optional<MachineState>& state, bool keptTab) {
    Overlay made;
    // A machine without a state is treated as off, so its cover offers to connect.
    const auto kind = state ? state->kind : MachineState::Kind::off;
    switch (kind) {
        case MachineState::Kind::off:
        case MachineState::Kind::connected:
            made.title = name + " is not connected";
            made.action = Overlay::Action::connect;
            break;
        case MachineState::Kind::connecting:
            made.title = "Connecting to " + name + "\u2026";
            made.isWaiting = true;
            break;
        case MachineState::Kind::unreachable:
            made.title = name + " is unreachable \u00b7 Reconnecting\u2026";
            // Retrying goes on by itself, hence the waiting flag below, and the action lets the
            // person skip the pause.
            made.action = Overlay::Action::tryNow;
            made.isWaiting = true;
            break;
        case MachineState::Kind::needsYou:
            // The state can be read without a test here: a missing one became off above, so
            // needsYou comes from a state that is set.
            if (state->attention.kind == MachineAttention::Kind::signIn) {
                made.title = name + " needs you to sign in";
                made.detail = "Sign In\u2026 is in Settings \u203a Remote Computers.";
            } else {
                made.title = name + " needs you in Settings \u203a Remote Computers";
            }
            break;
    }
    // Fills an empty detail but leaves the sign-in hint, which tells the person what to do, in
    // place.
    if (keptTab && !made.detail) made.detail = comesBackOnceAnswered(name);
    // For an unreachable "mini" with a kept tab the detail becomes "If this session is still
    // running there, it comes back here once mini answers. The next try is at 14:05:09." Without
    // the kept tab the second sentence stands alone.
    if (const auto next = nextTry(state)) made.detail = made.detail ? *made.detail + " " + *next : *next;
    return made;
}

RemoteSessionWording::Overlay RemoteSessionWording::unreadServer(const std::string& name,
                                                                 const std::optional<std::string>& shortfall) {
    Overlay made;
    made.title = "Moorwick's sessions on " + name + " couldn't be read";
    std::string detail = "If this session is still running there, it comes back here once they can be read.";
    // The reason goes on a line of its own, since its wording comes from elsewhere and may not
    // follow on as a sentence.
    if (const auto reason = trimmedShortfall(shortfall)) detail += "\n" + *reason;
    made.detail = std::move(detail);
    return made;
}

RemoteSessionWording::Overlay RemoteSessionWording::notAnswered(const std::string& name) {
    // The values go by position: title, detail, action, waiting. A reordering of Overlay's fields
    // has to be carried through here and in the builders below.
    return Overlay{name + " hasn't answered since it connected", comesBackOnceAnswered(name), std::nullopt, false};
}

RemoteSessionWording::Overlay RemoteSessionWording::waitingForAnswer(const std::string& name) {
    return Overlay{"Waiting for " + name + " to answer\u2026", comesBackOnceAnswered(name), std::nullopt, true};
}

// Works on its own copy and changes the detail alone, so title, action and waiting flag stay those
// of the cover passed in. A second pass would put the warning in twice.
RemoteSessionWording::Overlay RemoteSessionWording::withInputUnanswered(Overlay overlay, const std::string& name) {
    const std::string warning = "What was typed in the last seconds may not have reached " + name + ".";
    overlay.detail = overlay.detail ? warning + "\n" + *overlay.detail : warning;
    return overlay;
}

RemoteSessionWording::Overlay RemoteSessionWording::inputOvertaken(const std::string& name) {
    return Overlay{"What was typed in the last seconds may not have reached " + name,
                   "Moorwick connected to " + name + " again while it was not answering. Look at what the session "
                   "shows before typing it again.",
                   Overlay::Action::dismiss, false};
}

RemoteSessionWording::Overlay RemoteSessionWording::listedNotLive(const std::string& name) {
    return Overlay{"Sessions on " + name + " can be listed but not opened live",
                   "Moorwick's folder there has a ' or \\ in its path, so whether this session is still running there "
                   "can't be told from here.",
                   std::nullopt, false};
}

std::string RemoteSessionWording::stopHelp(const std::optional<std::string>& machineName) {
    // Without a machine name the process is named with no place.
    const std::string part = machineName ? "the agent's process on " + *machineName : std::string("the agent's process");
    return "Stop " + part + ", not just its reply. The conversation is kept, and Ctrl+Shift+W only puts the view away.";
}

std::string RemoteSessionWording::keptTabStays(const std::string& name, bool unread) {
    return "Whether this session is running on " + name + " is unknown until " +
           (unread ? std::string("Moorwick's sessions there can be read, so it stays listed.")
                   : name + " answers, so it stays listed.");
}

// The reason is continued by a comma, so it must come without a closing period: "mini is off" and
// a count of 1 give "mini is off, so the terminal beside this session can't be closed now." A
// count of 0 would take the plural.
std::string RemoteSessionWording::cannotCloseTerminals(const std::string& reason, std::size_t count) {
    return reason + (count == 1 ? ", so the terminal beside this session can't be closed now."
                                : ", so the terminals beside this session can't be closed now.");
}

}  // namespace kestrow
