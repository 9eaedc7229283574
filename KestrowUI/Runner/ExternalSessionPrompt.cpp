/*
 * Words the dialogs shown when a conversation to resume may already be running: titles, body
 * paragraphs, button labels and the reason a stop is not offered. An action's label and id each
 * come from visiting its variant, so a new alternative will not compile until both visitors handle
 * it. The prompt's methods only read its fields: message() opens with where(), which draws on
 * subjectName(), tmuxPlace() and duration(). Urgency is judged against the stored now, not the
 * clock, so where() and stopWithheldReason() work from the same instant. Web links are built only
 * from ids that pass a strict check.
 */
#include "KestrowUI/Runner/ExternalSessionPrompt.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/Tmux/TmuxServer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace kestrow {

std::string ExternalSessionPrompt::Action::title() const {
    struct Titles {
        std::string operator()(const OpenHere&) const { return "Open Here"; }
        std::string operator()(const OpenOnWeb&) const { return std::string("Open on ") + RemoteControlLink::domain; }
        std::string operator()(const StopAndResume& stop) const {
            // Only a list of exactly one process reads as singular; an empty list would get the
            // plural wording.
            return stop.processes.size() == 1 ? "Stop It and Resume Here…" : "Stop Them and Resume Here…";
        }
        std::string operator()(const ResumeAfterCodex&) const { return "Resume Here"; }
        std::string operator()(const StartSecondAgent&) const { return "Start a Second Agent…"; }
        std::string operator()(const Cancel&) const { return "Cancel"; }
    };
    return std::visit(Titles{}, kind);
}

// The prefix keeps the kinds apart, and the payload keeps two actions of one kind apart, such as
// two OpenHere actions with different targets. The last three kinds have no payload, so ids stay
// distinct only while a prompt holds at most one of each.
std::string ExternalSessionPrompt::Action::id() const {
    struct Ids {
        std::string operator()(const OpenHere& open) const { return "here:" + open.process.description() + ":" + open.target; }
        std::string operator()(const OpenOnWeb& web) const { return "web:" + web.url; }
        std::string operator()(const StopAndResume& stop) const {
            std::string joined;
            for (const auto& each : stop.processes) {
                if (!joined.empty()) joined += ",";
                joined += each.process.description();
            }
            return "stop:" + joined;
        }
        std::string operator()(const ResumeAfterCodex&) const { return "resume"; }
        std::string operator()(const StartSecondAgent&) const { return "second"; }
        std::string operator()(const Cancel&) const { return "cancel"; }
    };
    return std::visit(Ids{}, kind);
}

// True for the choices that stop a process or add another agent; as() gives null whenever the
// variant holds a different alternative.
bool ExternalSessionPrompt::Action::isConsequential() const {
    return as<StopAndResume>() != nullptr || as<StartSecondAgent>() != nullptr;
}

namespace {

std::string quotedName(const std::string& name) { return "\u201C" + name + "\u201D"; }

// title(), message() and stopWithheldReason() test this before isCodexService, so a session
// matched this way gets the "another part" wording even if it also belongs to the service.
bool writesAnotherPart(const ExternalSession& session) { return session.match == ExternalSession::Match::conversationID; }

// Needs a dollar sign, then at least one digit and nothing else: "$12" passes, "$" and "$1a" do
// not. The lambda takes unsigned char because isdigit is undefined for negative values.
bool isTmuxSessionID(std::string_view session) {
    return session.size() > 1 && session.front() == '$' &&
           std::all_of(session.begin() + 1, session.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The session is named as its row names it; the agent's own name for the conversation (one it
// derived from the folder, say) stands in only while the row has none.
std::optional<std::string> subjectName(const ExternalSessionPrompt& prompt) {
    if (!prompt.session.displayName.empty()) return prompt.session.displayName;
    return prompt.principal.record.name;
}

}  // namespace

std::string ExternalSessionPrompt::title() const {
    const std::string suffix = machineName ? " on " + *machineName : "";
    if (writesAnotherPart(principal)) return "Another part of this conversation is running" + suffix;
    if (principal.isCodexService) return "This conversation is open in Codex" + suffix;
    return "This conversation is already running" + suffix;
}

std::optional<std::string> ExternalSessionPrompt::tmuxPlace() const {
    std::optional<std::string> address;
    // The target of the first OpenHere action wins over the recorded address, so the text names
    // the place that button leads to. The recorded address is used only when there is no such
    // action, not when the target fails to parse.
    for (const auto& action : actions) {
        if (const auto* open = action.as<Action::OpenHere>()) {
            address = open->target;
            break;
        }
    }
    if (!address) address = principal.record.tmux;
    if (!address) return std::nullopt;
    auto target = TmuxNavigator::Target::parse(*address);
    if (!target) return std::nullopt;
    // A session Moorwick holds (this one's, or another home's) is named by its execution's
    // identifier, and tmux's own ids read "$" and digits: neither means anything to the person,
    // so the place goes unsaid.
    if (TmuxServer::execution(target->session) || isTmuxSessionID(target->session)) return std::nullopt;
    return target->session;
}

// Drops fractions and never goes below one minute, so 20 seconds, or a negative span from clocks
// that disagree, gives "1 min". 150 minutes give "2 h", 2879 give "47 h" and 2880 give "2 days";
// as days start at two, no singular is needed.
std::string ExternalSessionPrompt::duration(double seconds) {
    const auto minutes = static_cast<long long>(std::trunc(seconds / 60));
    if (minutes <= 59) return std::to_string(std::max(minutes, 1LL)) + " min";
    if (minutes < 2880) return std::to_string(minutes / 60) + " h";
    return std::to_string(minutes / 1440) + " days";
}

std::string ExternalSessionPrompt::where() const {
    const auto& record = principal.record;
    const std::string onMachine = machineName ? " on " + *machineName : "";
    // Returns before urgency or tmux is consulted, so a service session reads the same whatever
    // state it is in.
    if (principal.isCodexService) {
        const auto name = subjectName(*this);
        const std::string subject = name ? quotedName(*name) : "It";
        return subject + " is open in Codex's background service" + onMachine +
               ": in a Codex window, in a turn still running, or for about a minute after those end.";
    }
    const std::string agent = principal.instance.provider == ProviderID::codex ? "Codex" : "Claude Code";
    const auto name = subjectName(*this);
    const std::string subject = name ? quotedName(*name) : "A " + agent + " session";
    // Each piece brings its own leading space, so the sentences below can append the place
    // directly, as in "is open on host in tmux (work), idle for 5 min."
    std::string place = onMachine;
    if (auto session = tmuxPlace()) place += " in tmux (" + *session + ")";
    using Urgency = ExternalSession::Urgency;
    switch (principal.urgency(now)) {
        case Urgency::unreadable:
            return subject + " is running" + place + ". Moorwick cannot tell whether it is mid-turn.";
        case Urgency::idle:
        case Urgency::recentlyIdle: {
            std::string idle;
            // An idle time is given only when the record itself says idle and has an update time;
            // otherwise the sentence ends after the place.
            if (record.status == LiveSessionRecord::Status::idle && record.updatedAt) {
                idle = ", idle for " + duration(std::chrono::duration<double>(now - *record.updatedAt).count());
            }
            return subject + " is open" + place + idle + ".";
        }
        case Urgency::waiting: {
            const std::string detail = record.waitingFor ? " (" + *record.waitingFor + ")" : "";
            return subject + " is waiting for someone" + detail + place + ".";
        }
        case Urgency::busy:
            // An open shell also ranks as busy but is worded apart, and stopWithheldReason() makes
            // the same split.
            if (record.status == LiveSessionRecord::Status::shell) return subject + " has a shell open" + place + ".";
            return subject + " is working right now" + place + ".";
    }
    // Reached only for a value that no case names; without it control could run off the end of the
    // function.
    return subject + " is running" + place + ".";
}

std::string ExternalSessionPrompt::message() const {
    std::vector<std::string> paragraphs{where()};
    // The Resume Here paragraph explains a button, so it appears only if that action is among the
    // choices. A service session without it gets the general refusal instead.
    const bool offersResumeAfterCodex = std::any_of(actions.begin(), actions.end(), [](const Action& action) {
        return action.as<Action::ResumeAfterCodex>() != nullptr;
    });
    if (writesAnotherPart(principal)) {
        paragraphs.emplace_back("It is writing a different part of the conversation, so nothing would be overwritten \u2014 "
                                "but you would have two agents on the same thread.");
    } else if (principal.isCodexService && offersResumeAfterCodex) {
        paragraphs.emplace_back("Resume Here opens it here, where Codex waits until the service lets it go. "
                                "Close it in the other Codex, then press R.");
    } else {
        paragraphs.emplace_back("Moorwick won't start a second agent on it \u2014 two in one conversation would mix up its history.");
    }
    if (others == 1) {
        paragraphs.emplace_back("One other process also matched.");
    } else if (others >= 2) {
        paragraphs.push_back(std::to_string(others) + " other processes also matched.");
    }
    // The shortfall is a clause without its full stop, which is added here.
    if (shortfall) paragraphs.push_back("There may be more: " + *shortfall + ".");
    std::string joined;
    for (const auto& paragraph : paragraphs) {
        if (!joined.empty()) joined += "\n\n";
        joined += paragraph;
    }
    return joined;
}

// Order matters: a session writing another part gives no reason even when busy, and the service's
// reason comes before any about a turn or a shell.
std::optional<std::string> ExternalSessionPrompt::stopWithheldReason() const {
    if (writesAnotherPart(principal)) return std::nullopt;
    if (principal.isCodexService) return "Stopping it isn't offered: the service runs your other Codex sessions too.";
    if (principal.urgency(now) == ExternalSession::Urgency::busy) {
        if (principal.record.status == LiveSessionRecord::Status::shell) return "It has a shell open, so stopping it isn't offered.";
        return "It's mid-turn, so stopping it isn't offered.";
    }
    return std::nullopt;
}

// A pid identifies a process only on its own computer, and the system may reuse it once the
// process ends, so the start time and ticks go along with it.
std::optional<ExternalSessionPrompt::Action::Stoppable> ExternalSessionPrompt::proof(const ProcessRef& process) const {
    const auto& record = principal.record;
    const auto& machine = principal.instance.machine;
    // Machines match when both are absent or both have the same raw value; one present and one
    // absent is a mismatch, even with equal pids.
    const bool sameComputer = machine ? (process.machine() && process.machine()->rawValue() == machine->rawValue())
                                      : !process.machine().has_value();
    if (!sameComputer || process.pid() != record.pid) return std::nullopt;
    // The process's own start time is preferred, with startedAt standing in. Lacking both, there
    // is no proof to give, whereas missing ticks are passed on as missing.
    const auto started = record.processStartedAt ? record.processStartedAt : record.startedAt;
    if (!started) return std::nullopt;
    return Action::Stoppable{process, *started, record.processStartTicks};
}

std::string UnansweredMachinePrompt::title() const {
    // No machine name: the shortfall is this computer's own (its agent's register could not be
    // read in full), never another computer's.
    return "Moorwick can't tell whether this is running on " + machineName.value_or("this computer");
}

std::string UnansweredMachinePrompt::place() const {
    return machineName.value_or("This computer");
}

std::string UnansweredMachinePrompt::message() const {
    const std::string name = place();
    // Trimmed before the test, so a reason of only whitespace leaves no empty parentheses. With no
    // machine name and the reason "timed out", the text opens "This computer didn't answer just
    // now (timed out), so".
    const std::string trimmed = text::trimmed(reason);
    std::string first = name + (answeredInPart ? " answered, but not all of what runs there could be read" : " didn't answer just now");
    if (!trimmed.empty()) first += " (" + trimmed + ")";
    first += ", so Moorwick can't check whether this conversation is already running there.";
    return first + "\n\nStarting it again while it runs would put two agents in one conversation.";
}

namespace {

constexpr std::string_view bareIDPrefix = "session_";
constexpr std::size_t longestBareID = 128;

bool isBareIDCharacter(unsigned char character) {
    return std::isalnum(character) != 0 || character == '_' || character == '-';
}

std::string percentEncoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    // Reading bytes as unsigned keeps the shift within the digit table: "/" is 0x2F and becomes
    // "%2F". Text beyond ASCII is handled byte by byte.
    for (unsigned char character : text) {
        if (std::isalnum(character) != 0 || character == '_' || character == '-' || character == '.' || character == '~') {
            encoded.push_back(static_cast<char>(character));
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[character >> 4]);
            encoded.push_back(digits[character & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace

std::optional<std::string> RemoteControlLink::url(const std::string& bareID) {
    // At least one character must follow the prefix, so "session_" alone is refused, and 128
    // characters is the longest accepted.
    if (bareID.size() <= bareIDPrefix.size() || bareID.size() > longestBareID || !bareID.starts_with(bareIDPrefix)) {
        return std::nullopt;
    }
    for (unsigned char character : bareID) {
        if (!isBareIDCharacter(character)) {
            return std::nullopt;
        }
    }
    return std::string("https://") + domain + "/code/" + percentEncoded(bareID);
}

}  // namespace kestrow
