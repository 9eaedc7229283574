/*
 * Builds the sentences and clauses that tell the user how a remote machine stands and why
 * something on it can't be done. Many methods turn on a MachineState or a ProjectFileError:
 * notConnectedClause() words the state and is built into longer sentences by others, while
 * whyNotSaved() is the fallback for cantCreate() and whyNotChanged(). removalDialog() draws sizes,
 * state clauses and session names together into one message. Nothing is asked of the machine and
 * no state is kept. Several results are clauses without a final full stop, which the caller has to
 * finish, so a change of wording must keep that form.
 */
#include "KestrowUI/Machines/MachineWordingChecks.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Common/GitPresentation.h"
#include "KestrowUI/Common/RelativeTime.h"

#include <QLocale>

#include <QStringList>

#include <cmath>
#include <string_view>

namespace kestrow {

namespace {

// The attention counts only under needsYou; a signIn value beside another kind is ignored.
bool needsSignIn(const MachineState& state) {
    return state.kind == MachineState::Kind::needsYou && state.attention.kind == MachineAttention::Kind::signIn;
}

}  // namespace

// The tests run in order of precedence: copying wins over firstSyncDone, and only with neither
// does the machine's state choose the words. A missing state counts as off.
MachineWording::EmptyList MachineWording::emptyList(const std::string& name, const std::optional<MachineState>& state,
                                                   const std::optional<MachineCopying>& copying, bool firstSyncDone) {
    static const std::string onceCopied = "Its sessions appear here once they have been copied to this computer.";
    if (copying) {
        std::string description;
        // With a total of 0 the count is left out, so the list doesn't say "0 of 0 copied" and the
        // description is only its last sentence.
        if (copying->total >= 1) {
            const QLocale locale;
            description = locale.toString(copying->done).toStdString() + " of " + locale.toString(copying->total).toStdString() +
                          " copied. ";
        }
        return {"Copying " + name + "'s sessions\u2026", description + "They appear here as they arrive."};
    }
    if (firstSyncDone) {
        return {"Reading " + name + "'s sessions\u2026", "Sessions copied from " + name + " appear here as they are read."};
    }
    const auto kind = state ? state->kind : MachineState::Kind::off;
    switch (kind) {
    case MachineState::Kind::needsYou:
        // The state can be dereferenced here because a missing one was turned into off above and
        // can't reach this case.
        return {needsSignIn(*state) ? name + " needs you to sign in" : name + " needs you",
                "Settings \u203a Remote Computers says what it needs. " + onceCopied};
    case MachineState::Kind::unreachable: return {name + " is unreachable", onceCopied};
    case MachineState::Kind::connecting: return {"Connecting to " + name + "\u2026", onceCopied};
    case MachineState::Kind::off:
    case MachineState::Kind::connected: break;
    }
    return {name + " is not connected", "Connect it in Settings \u203a Remote Computers. " + onceCopied};
}

// Yields a clause without a full stop, ready for endings such as ", so it can't be saved".
// Connected shares the wording of off, so a caller that may hold a connected state and wants other
// words must change it first, as cantOpen() does through unanswered().
std::string MachineWording::notConnectedClause(const std::string& name, const std::optional<MachineState>& state) {
    if (!state) return name + " is not connected";
    switch (state->kind) {
        case MachineState::Kind::off:
        case MachineState::Kind::connected:
            return name + " is not connected";
        case MachineState::Kind::connecting:
            return name + " is still connecting";
        case MachineState::Kind::needsYou:
            return needsSignIn(*state) ? name + " needs you to sign in" : name + " needs you in Settings \u203a Remote Computers";
        case MachineState::Kind::unreachable:
            return name + " is unreachable";
    }
    return name + " is not connected";
}

std::string MachineWording::cantStartThere(const std::string& name, const std::optional<MachineState>& state) {
    std::string text = notConnectedClause(name, state) + ", so a session can't start there now.";
    // The missing state is tested first, which is what lets the next branch dereference it. The
    // other needsYou kinds need no extra sentence, since the clause already points to Settings.
    if (!state || state->kind == MachineState::Kind::off) {
        text += " Connect it in Settings \u203a Remote Computers.";
    } else if (needsSignIn(*state)) {
        text += " Settings \u203a Remote Computers has Sign In\u2026";
    }
    return text;
}

// Only a connected machine appears as its bare name; each other kind adds its state after a dot,
// and a missing state reads the same as off.
std::string MachineWording::machineChoice(const std::string& name, const std::optional<MachineState>& state) {
    if (!state) return name + " \u00b7 not connected";
    switch (state->kind) {
        case MachineState::Kind::connected:
            return name;
        case MachineState::Kind::off:
            return name + " \u00b7 not connected";
        case MachineState::Kind::connecting:
            return name + " \u00b7 connecting";
        case MachineState::Kind::unreachable:
            return name + " \u00b7 unreachable";
        case MachineState::Kind::needsYou:
            return needsSignIn(*state) ? name + " \u00b7 needs you to sign in" : name + " \u00b7 needs you";
    }
    return name;
}

std::string MachineWording::agentNotFound(ProviderID provider, const std::string& machineName) {
    return std::string(displayName(provider)) + " was not found. If it is installed, set where in Settings \u203a Remote Computers \u203a " +
           machineName + ".";
}

// Without a home folder there is nothing to shorten against, so the path comes back whole.
std::string MachineWording::abbreviated(const std::string& path, const std::optional<std::string>& homeFolder) {
    return homeFolder ? FilePathText::homeAbbreviated(path, *homeFolder) : path;
}

namespace {

std::string headWords(const GitHead& head) {
    switch (head.kind) {
        case GitHead::Kind::branch: return head.name;
        case GitHead::Kind::unborn: return head.name + ", with no commits yet";
        case GitHead::Kind::detached: return "detached at " + head.name;
    }
    return head.name;
}

std::string changeSummary(const ChangeState& changes) {
    switch (changes.kind) {
        case ChangeState::Kind::counted: return "changes in the working tree";
        case ChangeState::Kind::notChecked: return "changes not checked";
        case ChangeState::Kind::clean: return "no uncommitted changes";
        case ChangeState::Kind::checking: return "checking for changes";
    }
    return {};
}

}  // namespace

// The first line holds the machine, the head and the state of the changes. Lines for the changes
// in detail, the upstream and a linked worktree follow in that order, each only if it applies, so
// the result may be one line or several.
std::string MachineWording::gitDetail(const GitStatus& status, const std::string& name) {
    std::string text = "On " + name + " \u00B7 " + headWords(status.head) + " \u00B7 " + changeSummary(status.changes);
    const auto kind = status.changes.kind;
    // Clean and checking are fully said by changeSummary(), so only these two kinds get a further
    // line from GitPresentation.
    if (kind == ChangeState::Kind::counted || kind == ChangeState::Kind::notChecked) {
        text += "\n" + GitPresentation::changes(status.changes);
    }
    if (status.upstream) text += "\n" + GitPresentation::upstream(*status.upstream);
    if (GitPresentation::isLinkedWorktree(status)) text += "\nA linked worktree of " + status.repositoryName;
    return text;
}

// Takes gitDetail() whole and adds how old the reading is. The age is measured against the now
// passed in, so the text goes stale unless the caller builds it again. A reason, if there is one,
// follows on the same line.
std::string MachineWording::gitKept(const GitKeptReading& kept, const std::string& name, Date now) {
    std::string text = gitDetail(kept.status, name) + "\nlast read " + RelativeTime::age(kept.lastReadAt, now);
    if (!kept.reason.empty()) text += " \u00B7 " + kept.reason;
    return text;
}

namespace {

using FileErrorKind = ProjectFileError::Kind;

// The text with its first character lower-cased, unless its second is upper-case too (an
// acronym such as "SSH" stays as it is).
std::string loweredFirst(const std::string& text) {
    // Goes through QString so that an accented first letter is handled as one character; in UTF-8
    // it takes more than one byte, and changing a single byte would not lower it.
    QString q = QString::fromStdString(text);
    if (q.isEmpty()) return text;
    if (q.size() > 1 && q.at(1).isUpper()) return text;
    q[0] = q.at(0).toLower();
    return q.toStdString();
}

// Begins with its comma so that it can follow a machine's name directly.
const std::string neverChanges = ", which Moorwick never changes";

std::string insideAgentData(const std::string& name) {
    return "it would be inside an agent\u2019s own data on " + name + neverChanges;
}

}  // namespace

// Makes a reply fit into the middle of a sentence: the white space around it and the full stops at
// its end go, and the first letter is lowered. "Permission denied." becomes "permission denied",
// and a text with nothing left, such as "...", becomes "refused".
std::string MachineWording::refusal(const std::string& text) {
    QString q = QString::fromStdString(text).trimmed();
    while (q.endsWith(QChar('.'))) q.chop(1);
    if (q.isEmpty()) return "refused";
    // Text that starts with two capitals, such as "SSH", or with no capital at all keeps its first
    // letter, but what is returned has still lost its full stops.
    if (!q.at(0).isUpper() || (q.size() > 1 && q.at(1).isUpper())) return q.toStdString();
    q[0] = q.at(0).toLower();
    return q.toStdString();
}

std::string MachineWording::folderCantBeRead(const std::string& reason, const std::string& name) {
    return "Can't be read: " + refusal(reason) + " on " + name + ".";
}

std::string MachineWording::cantBeSaved(const std::string& name, const std::optional<MachineState>& state) {
    return "(" + notConnectedClause(name, state) + ", so it can't be saved)";
}

// Gives whole sentences, unlike cantBeSaved(), which gives the same reason as an aside in
// brackets.
std::string MachineWording::quitBody(const std::string& name, const std::optional<MachineState>& state) {
    return notConnectedClause(name, state) + ", so it can't be saved. Your changes will be lost if you quit.";
}

// Adds no full stop of its own. The refused text goes through refusal(), so its own full stop
// can't end up in front of " on " and the machine's name.
std::string MachineWording::cantOpen(const ProjectFileError& error, const std::string& name,
                                     const std::optional<MachineState>& state) {
    switch (error.kind()) {
        // A state that still says connected would read as "is not connected"; unanswered() changes
        // it so that the clause says "is still connecting".
        case FileErrorKind::notConnected: return notConnectedClause(name, unanswered(state));
        case FileErrorKind::noAnswer: return name + " didn't answer";
        case FileErrorKind::refused: return refusal(error.text()) + " on " + name;
        case FileErrorKind::readOnly:
        case FileErrorKind::failed: return error.text();
        case FileErrorKind::notRegularFile: return "it is not a regular file on " + name;
        case FileErrorKind::protectedData: return insideAgentData(name);
        case FileErrorKind::exists: return "there is already a file of that name there";
        case FileErrorKind::corrupt: return "what arrived was not what was sent";
        case FileErrorKind::tooManyChannels: return name + " has too many open terminals for its files to be read; close one";
    }
    return error.text();
}

// Two errors have words of their own here. For the other kinds the machine's state is worded
// instead, and the error's own text is not shown.
std::string MachineWording::cantBeAsked(const ProjectFileError& error, const std::string& name,
                                        const std::optional<MachineState>& state) {
    if (error.kind() == FileErrorKind::noAnswer) return name + " is unreachable";
    if (error.kind() == FileErrorKind::tooManyChannels) {
        return name + " has too many open terminals for a save to reach it; close one";
    }
    return notConnectedClause(name, state);
}

// Takes no state, so notConnected has fixed words here. cantCreate() and whyNotChanged() fall back
// on this method, so new wording for readOnly, failed, notRegularFile or corrupt shows up in both
// of them too.
std::string MachineWording::whyNotSaved(const ProjectFileError& error, const std::string& name) {
    switch (error.kind()) {
        case FileErrorKind::notConnected: return name + " is not connected";
        case FileErrorKind::noAnswer: return name + " is unreachable";
        case FileErrorKind::refused: return error.text() + " on " + name;
        case FileErrorKind::readOnly: return "files on " + name + " open read-only: " + error.text();
        case FileErrorKind::failed: return error.text();
        case FileErrorKind::notRegularFile: return "it is not a regular file on " + name;
        case FileErrorKind::protectedData: return insideAgentData(name);
        case FileErrorKind::exists: return "there is already a file of that name on " + name;
        case FileErrorKind::corrupt: return "what reached " + name + " was not what was sent, so the file was left as it was";
        case FileErrorKind::tooManyChannels: return name + " has too many open terminals for a save to reach it";
    }
    return error.text();
}

std::string MachineWording::cantCreate(const ProjectFileError& error, const std::string& name,
                                       const std::optional<MachineState>& state) {
    // A lambda lets each kind return its own clause while the opening and the full stop are added
    // once, in the return below it.
    const auto reason = [&]() -> std::string {
        switch (error.kind()) {
            case FileErrorKind::notConnected: return notConnectedClause(name, state);
            case FileErrorKind::noAnswer: return name + " is unreachable";
            case FileErrorKind::refused: return loweredFirst(error.text()) + " on " + name;
            case FileErrorKind::protectedData: return insideAgentData(name);
            case FileErrorKind::tooManyChannels: return name + " has too many open terminals; close one";
            case FileErrorKind::readOnly:
            case FileErrorKind::failed:
            case FileErrorKind::notRegularFile:
            case FileErrorKind::exists:
            case FileErrorKind::corrupt: break;
        }
        // The kinds for which whyNotSaved() puts the machine's name first are answered above, so a
        // name such as "Studio" is not lowered here. Of the kinds that get this far, only failed
        // opens with the error's own text, and that is the one the lowering is for.
        return loweredFirst(whyNotSaved(error, name));
    };
    return "Can't create it: " + reason() + ".";
}

// Works like cantCreate(): kinds that depend on the state or need shorter words are answered here,
// and the rest come from whyNotSaved(). The entry is used only for exists, where it names the item
// already in the way.
std::string MachineWording::whyNotChanged(const ProjectFileError& error, const std::string& entry, const std::string& name,
                                          const std::optional<MachineState>& state) {
    switch (error.kind()) {
        case FileErrorKind::notConnected: return notConnectedClause(name, state);
        case FileErrorKind::noAnswer: return name + " is unreachable";
        case FileErrorKind::refused: return loweredFirst(error.text()) + " on " + name;
        case FileErrorKind::protectedData:
            return "it is, or holds, data on " + name +
                   " that Moorwick never changes \u2014 an agent\u2019s own, the home folder, or Moorwick\u2019s own folder";
        case FileErrorKind::exists: return "there is already an item called \u201C" + entry + "\u201D there";
        case FileErrorKind::tooManyChannels: return name + " has too many open terminals; close one";
        case FileErrorKind::readOnly:
        case FileErrorKind::failed:
        case FileErrorKind::notRegularFile:
        case FileErrorKind::corrupt: break;
    }
    return loweredFirst(whyNotSaved(error, name));
}

// noRuntimeFolder takes the return after the switch, so a cause added without a case of its own
// would also be worded as a folder that couldn't be made.
std::string MachineWording::readOnlyFiles(ReadOnlyCause cause, const std::string& name) {
    switch (cause) {
        case ReadOnlyCause::noDigestTool: return "Read-only: " + name + " has no sha256sum, shasum or openssl";
        case ReadOnlyCause::noBase64Decode: return "Read-only: " + name + "'s base64 can't decode";
        case ReadOnlyCause::noRuntimeFolder: break;
    }
    return "Read-only: Moorwick's folder on " + name + " couldn't be made";
}

// Rewrites two known openings so that they name the machine: "The computer refused." becomes
// "Studio refused." Other text passes through as it is. The openings must match the notices letter
// for letter; if a notice is reworded where it is made, the machine's name silently drops out. No
// notice gives nullopt, even when kept is true.
std::optional<std::string> MachineWording::listingNotice(const std::optional<std::string>& notice, const std::string& name, bool kept) {
    if (!notice) return std::nullopt;
    static constexpr std::string_view computer = "The computer ";
    static constexpr std::string_view cannotList = "Its files can't be listed";
    std::string worded = *notice;
    if (worded.starts_with(computer)) {
        worded = name + " " + worded.substr(computer.size());
    } else if (worded.starts_with(cannotList)) {
        worded = "Files on " + name + " can't be listed" + worded.substr(cannotList.size());
    }
    // This starts a new sentence, so the notice has to bring its own full stop.
    if (kept) worded += " These are the files as last listed.";
    return worded;
}

}  // namespace kestrow

namespace kestrow {

namespace {

// Why sessions there cannot be stopped now, as a clause after "while".
std::string cantBeStoppedWhile(const MachineState& state) {
    switch (state.kind) {
        case MachineState::Kind::needsYou:
            return needsSignIn(state) ? "it needs you to sign in" : "it needs you in Settings \u203a Remote Computers";
        // Connected is worded like unreachable because removalDialog() asks only when the removal
        // says the machine can't be reached, whatever the state still shows.
        case MachineState::Kind::unreachable:
        case MachineState::Kind::connected: return "it can't be reached";
        case MachineState::Kind::off: return "it is not connected and didn't answer just now";
        case MachineState::Kind::connecting: return "it is still connecting and didn't answer just now";
    }
    return "it can't be reached";
}

// A name from the callback wins and is put in quotation marks. An empty callback, or one with no
// name for the key, leads to a description by the key's prefix instead, and any other prefix reads
// as a new session.
std::string runningSessionName(const SessionKey& key,
                               const std::function<std::optional<std::string>(const SessionKey&)>& sessionName) {
    if (sessionName) {
        if (auto named = sessionName(key)) return "\u201c" + *named + "\u201d";
    }
    const auto prefix = key.prefix();
    if (prefix == "claude") return "a Claude Code session";
    if (prefix == "codex") return "a Codex session";
    return "a new session";
}

// QLocale supplies the separators and the last joining word, so an English list ends in "and"; a
// single name comes back alone.
std::string listed(const std::vector<std::string>& names) {
    QStringList list;
    for (const auto& name : names) list << QString::fromStdString(name);
    return QLocale().createSeparatedList(list).toStdString();
}

}  // namespace

// For a machine that gave no answer although its state says connected: that state is replaced by
// connecting. Other states and nullopt pass through unchanged.
std::optional<MachineState> MachineWording::unanswered(const std::optional<MachineState>& state) {
    if (state && state->kind == MachineState::Kind::connected) return MachineState::connecting();
    return state;
}

// Counts in steps of 1000, not 1024. Below a million, KB are rounded to whole numbers, so 1500
// gives "2 KB"; from a million on one decimal is kept, so 1234567 gives "1.2 MB". Negative sizes
// are treated as zero.
std::string MachineWording::size(std::int64_t bytes) {
    const QLocale locale;
    if (bytes < 0) bytes = 0;
    if (bytes < 1000) return locale.toString(static_cast<qlonglong>(bytes)).toStdString() + " bytes";
    if (bytes < 1000000) {
        const auto kilobytes = static_cast<qlonglong>(std::llround(static_cast<double>(bytes) / 1000.0));
        return locale.toString(kilobytes).toStdString() + " KB";
    }
    // Indexed by the number of divisions. The first two entries only hold their places, since a
    // value of a million or more is divided at least twice.
    static constexpr const char* units[] = {"", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    // The limit of 4 keeps the index inside the table, so very large sizes stay in TB: 5 followed
    // by 15 zeros stops at 5000 TB.
    while (value >= 1000 && divisions < 4) {
        value /= 1000;
        ++divisions;
    }
    return locale.toString(value, 'f', 1).toStdString() + " " + units[divisions];
}

std::string MachineWording::stateLine(const MachineStatus& status) {
    const MachineState& state = status.state;
    // Adds the reason after a colon, or leaves the head bare so that no colon is left hanging when
    // the reason is empty.
    const auto withReason = [](std::string head, const std::string& reason) {
        return reason.empty() ? head : head + ": " + reason;
    };
    switch (state.kind) {
        case MachineState::Kind::connected: {
            std::string text = "Connected";
            if (!status.facts) return text;
            // Walks allProviderIDs and looks each one up, so that list sets the order of the
            // agents. One without a path is left out altogether, while a missing version drops
            // only the number after the name.
            for (const auto provider : allProviderIDs) {
                auto found = status.facts->tools.find(provider);
                if (found == status.facts->tools.end() || !found->second.path) continue;
                text += " \u00b7 " + std::string(displayName(provider));
                if (found->second.version) text += " " + *found->second.version;
            }
            return text;
        }
        case MachineState::Kind::connecting: return "Connecting\u2026";
        case MachineState::Kind::off: return "Off";
        case MachineState::Kind::unreachable: return withReason("Unreachable", state.reason);
        // The reason is taken from the attention here, not from the state itself as for
        // unreachable. A different machine has a fixed sentence and shows no reason.
        case MachineState::Kind::needsYou:
            switch (state.attention.kind) {
                case MachineAttention::Kind::signIn: return withReason("Needs you to sign in", state.attention.reason);
                case MachineAttention::Kind::differentMachine:
                    return "Needs you: " + status.machine.name + " now reaches a different computer or account";
                case MachineAttention::Kind::unsafeControlFolder:
                case MachineAttention::Kind::unsupported: break;
            }
            return withReason("Needs you", state.attention.reason);
    }
    return {};
}

// For a different machine the name appears twice, because the words after the dot are a full
// clause that needs it as subject. A reason given with signIn is not shown here, though
// stateLine() does show it.
std::string MachineWording::needsYouTooltip(const std::string& name, const MachineAttention& attention) {
    switch (attention.kind) {
        case MachineAttention::Kind::signIn: return name + " \u00b7 needs you to sign in";
        case MachineAttention::Kind::differentMachine:
            return name + " \u00b7 " + name + " now reaches a different computer or account";
        case MachineAttention::Kind::unsafeControlFolder:
        case MachineAttention::Kind::unsupported: break;
    }
    return attention.reason.empty() ? name + " \u00b7 needs you" : name + " \u00b7 needs you: " + attention.reason;
}

// Returns nullopt when tmux holds the sessions, so a caller can take any text as a warning to
// show. The other kinds share the first sentence and add what is wrong with tmux or what to
// install.
std::optional<std::string> MachineWording::notKeptRunning(const std::string& name, const RemoteTmuxSupport& tmux) {
    std::string text = "Not kept running: this session ends when the connection to " + name + " does.";
    switch (tmux.kind) {
        case RemoteTmuxSupport::Kind::holds: return std::nullopt;
        case RemoteTmuxSupport::Kind::tooOld:
            return text + " Its tmux, " + tmux.version + ", is too old to keep sessions running (3.2a or later).";
        case RemoteTmuxSupport::Kind::unusable:
            // An empty reason gets its own ending, since the line below would otherwise finish in
            // a colon and a full stop.
            if (tmux.reason.empty()) return text + " Its tmux can't keep sessions running.";
            return text + " Its tmux can't keep sessions running: " + tmux.reason + ".";
        case RemoteTmuxSupport::Kind::missing: break;
    }
    return text + " Install tmux there to keep sessions running.";
}

std::string MachineWording::listedButNotStarted(const std::string& name) {
    return "Moorwick's folder on " + name + " has a ' or \\ in its path, so sessions there can be listed but not started.";
}

// Follows "because" in removalDialog(), so it names the machine and has no full stop.
// cantBeStoppedWhile() words the same states with "it" as subject, and both can appear in one
// message, so keep the two in step.
std::string MachineWording::folderStaysBecause(const std::string& name, const MachineState& state) {
    switch (state.kind) {
        case MachineState::Kind::needsYou:
            switch (state.attention.kind) {
                case MachineAttention::Kind::signIn: return name + " needs you to sign in";
                case MachineAttention::Kind::differentMachine: return name + " now reaches a different computer or account";
                case MachineAttention::Kind::unsafeControlFolder:
                case MachineAttention::Kind::unsupported: break;
            }
            return name + " needs you in Settings \u203a Remote Computers";
        case MachineState::Kind::unreachable:
        case MachineState::Kind::connected: return name + " can't be reached";
        case MachineState::Kind::off: return name + " is not connected, and didn't answer just now";
        case MachineState::Kind::connecting: return name + " is still connecting, and didn't answer just now";
    }
    return name + " can't be reached";
}

std::string MachineWording::notCopiedYet(const std::string& name, const std::optional<MachineState>& state) {
    return notConnectedClause(name, state) + ", so this transcript has not been copied yet.";
}

std::string MachineWording::mirrorSentence(const std::string& name, std::int64_t bytes) {
    return "Moorwick keeps a copy of " + name + "'s Claude Code and Codex transcripts on this computer (" + size(bytes) +
           ") so that it can list and search them. Removing " + name + " deletes it.";
}

// The message is built from the back: the body comes first, then warnings are put in front of it.
// Whether the machine is reachable decides what the body says of the remote folder, which warnings
// appear and what the confirm button says; confirm is set on each path.
MachineWording::RemovalDialog MachineWording::removalDialog(
    const std::string& name, const MachineRemoval& removal,
    const std::function<std::optional<std::string>(const SessionKey&)>& sessionName,
    const std::function<std::string(const std::vector<std::string>&)>& runningPhrase) {
    // One session needs its own wording because the verb changes along with the noun. With one
    // session and 1500 bytes the body opens "Its one session leaves the list, and the 2 KB copy of
    // its transcripts".
    const std::string sessions = removal.sessionCount == 1
                                     ? std::string("Its one session leaves the list")
                                     : "Its " + QLocale().toString(static_cast<qlonglong>(removal.sessionCount)).toStdString() +
                                           " sessions leave the list";
    const std::string copy = "the " + size(removal.mirrorBytes) + " copy of its transcripts on this computer is deleted";
    // Both versions end in a full stop, because the sentences about what stays untouched are
    // appended straight after. Only the unreachable one calls folderStaysBecause().
    std::string body = removal.isReachable
                           ? sessions + ", and " + copy + ", along with Moorwick's folder on " + name + "."
                           : sessions + ", and " + copy + ". Moorwick's folder on " + name +
                                 ", a few kilobytes, stays until it is deleted by hand, because " +
                                 folderStaysBecause(name, removal.state) + ".";
    body += " Nothing of Claude Code's or Codex's on " + name +
            " is touched. Renames, pins, themes and favourites are kept, and come back if " + name + " is added again.";

    std::vector<std::string> names;
    for (const auto& key : removal.running) names.push_back(runningSessionName(key, sessionName));
    const bool one = removal.running.size() == 1;

    RemovalDialog dialog;
    dialog.title = "Remove " + name + "?";
    std::string message = body;
    if (removal.isReachable) {
        // Put in front before the running sessions are, so it ends up behind them: the finished
        // message speaks of sessions, then terminals, then the body.
        if (!removal.busyShells.empty()) {
            // An empty runningPhrase can't be called, so a general phrase stands in for it. It
            // must have a subject and a verb, because busyTerminals() goes straight on with "in a
            // terminal on".
            const std::string running = runningPhrase ? runningPhrase(removal.busyShells) : std::string("Something is running");
            message = busyTerminals(running, removal.busyShells.size(), name) + " " + message;
        }
        if (!removal.running.empty()) {
            message = "Moorwick is running " + listed(names) + " on " + name + ", and " + (one ? "it is" : "they are") +
                      " stopped first. " + message;
            dialog.confirm = "Stop Them and Remove";
        } else {
            dialog.confirm = "Remove";
        }
    } else {
        // Nothing can be stopped on this path, so sessions are said only to be possibly still
        // running, and busy shells are not mentioned.
        if (!removal.running.empty()) {
            std::string first = listed(names) + " may still be running on " + name + ", and can't be stopped while " +
                                cantBeStoppedWhile(removal.state) + ".";
            // Only a machine that is off gets the advice to cancel and connect; for the other
            // states the clause before it is all that is said.
            if (removal.state.kind == MachineState::Kind::off) {
                first += std::string(" To stop ") + (one ? "it" : "them") + " first, Cancel and connect " + name + ".";
            }
            message = first + " " + message;
        }
        dialog.confirm = "Remove Anyway";
    }
    dialog.message = std::move(message);
    return dialog;
}

// The number of programs only chooses between singular and plural and is not printed. Zero would
// take the plural, but removalDialog() calls this only when the list of busy shells has entries.
std::string MachineWording::busyTerminals(const std::string& runningPhrase, std::size_t programs, const std::string& name) {
    if (programs == 1) return runningPhrase + " in a terminal on " + name + ", and removing " + name + " ends it.";
    return runningPhrase + " in terminals on " + name + ", and removing " + name + " ends them.";
}

// One file has its own sentence because the noun, the verb and the closing pronoun all change;
// other counts are written in the locale's digits.
std::string MachineWording::unsavedFilesClose(int count, const std::string& name) {
    if (count == 1) return "1 file on " + name + " has unsaved edits; removing it closes that file.";
    return QLocale().toString(count).toStdString() + " files on " + name +
           " have unsaved edits; removing it closes them.";
}

// The reason has to come without a full stop, since one is added here.
std::string MachineWording::gitFromTranscriptBecause(const std::string& reason) {
    return "From the transcript; " + reason + ".";
}

std::string MachineWording::gitFromTranscriptOn(const std::string& name) {
    return "From the transcript; not read live on " + name + ".";
}

}  // namespace kestrow
