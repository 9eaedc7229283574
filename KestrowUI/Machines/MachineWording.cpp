#include "KestrowUI/Machines/MachineWording.h"

#include "KestrowUI/Common/GitPresentation.h"

#include <QLocale>

#include <string_view>

namespace kestrow {

namespace {

bool needsSignIn(const MachineState& state) {
    return state.kind == MachineState::Kind::needsYou && state.attention.kind == MachineAttention::Kind::signIn;
}

}  // namespace

MachineWording::EmptyList MachineWording::emptyList(const std::string& name, const std::optional<MachineState>& state,
                                                   const std::optional<MachineCopying>& copying, bool firstSyncDone) {
    static const std::string onceCopied = "Its sessions appear here once they have been copied to this computer.";
    if (copying) {
        std::string description;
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
        return {needsSignIn(*state) ? name + " needs you to sign in" : name + " needs you",
                "Settings \u203a Remote Computers says what it needs. " + onceCopied};
    case MachineState::Kind::unreachable: return {name + " is unreachable", onceCopied};
    case MachineState::Kind::connecting: return {"Connecting to " + name + "\u2026", onceCopied};
    case MachineState::Kind::off:
    case MachineState::Kind::connected: break;
    }
    return {name + " is not connected", "Connect it in Settings \u203a Remote Computers. " + onceCopied};
}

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
    if (!state || state->kind == MachineState::Kind::off) {
        text += " Connect it in Settings \u203a Remote Computers.";
    } else if (needsSignIn(*state)) {
        text += " Settings \u203a Remote Computers has Sign In\u2026";
    }
    return text;
}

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

std::string MachineWording::abbreviated(const std::string& path, const std::optional<std::string>& homeFolder) {
    if (!homeFolder || homeFolder->empty() || *homeFolder == "/") return path;
    std::string home = *homeFolder;
    if (home.size() > 1 && home.ends_with('/')) home.pop_back();
    if (path == home) return "~";
    if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
    return path;
}

namespace {

std::string ago(Date then, Date now) {
    using namespace std::chrono;
    const auto minutes = duration_cast<std::chrono::minutes>(now - then).count();
    if (minutes < 1) return "just now";
    const auto count = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
    };
    if (minutes < 60) return count(minutes, "minute");
    if (minutes < 48 * 60) return count(minutes / 60, "hour");
    return count(minutes / (24 * 60), "day");
}

}  // namespace

std::string MachineWording::gitDetail(const GitStatus& status, const std::string& name) {
    return GitPresentation::detail(status) + "\nRead live on " + name + ".";
}

std::string MachineWording::gitKept(const GitKeptReading& kept, const std::string& name, Date now) {
    std::string text = GitPresentation::detail(kept.status) + "\nAs read on " + name + " " + ago(kept.lastReadAt, now);
    text += kept.reason.empty() ? "; no newer reading yet." : "; no newer reading: " + kept.reason;
    return text;
}

std::string MachineWording::cantOpen(const ProjectFileError& error, const std::string& name,
                                     const std::optional<MachineState>& state) {
    using Kind = ProjectFileError::Kind;
    switch (error.kind()) {
        case Kind::notConnected: return notConnectedClause(name, state);
        case Kind::noAnswer: return name + " is unreachable";
        case Kind::tooManyChannels: return name + " has too many open terminals for its files to be read; close one";
        case Kind::notRegularFile: return "it is not a regular file";
        case Kind::protectedData: return "it is part of an agent\u2019s own data on " + name;
        case Kind::exists: return "there is already a file of that name on " + name;
        case Kind::corrupt: return "what arrived from " + name + " was not what was sent";
        case Kind::failed:
        case Kind::readOnly:
        case Kind::refused: break;
    }
    return error.text();
}

std::string MachineWording::cantBeAsked(const ProjectFileError& error, const std::string& name,
                                        const std::optional<MachineState>& state) {
    if (error.kind() == ProjectFileError::Kind::noAnswer) return name + " is unreachable";
    if (error.kind() == ProjectFileError::Kind::tooManyChannels) {
        return name + " has too many open terminals for a save to reach it; close one";
    }
    return notConnectedClause(name, state);
}

std::string MachineWording::whyNotSaved(const ProjectFileError& error, const std::string& name) {
    using Kind = ProjectFileError::Kind;
    switch (error.kind()) {
        case Kind::notConnected: return name + " is not connected";
        case Kind::noAnswer: return name + " did not answer";
        case Kind::tooManyChannels: return name + " has too many open terminals for a save to reach it; close one";
        case Kind::notRegularFile: return "it is not a regular file on " + name;
        case Kind::protectedData: return "it is part of an agent\u2019s own data on " + name + ", which Moorwick never changes";
        case Kind::exists: return "there is already a file of that name on " + name;
        case Kind::corrupt: return "what reached " + name + " was not what was sent";
        case Kind::failed:
        case Kind::readOnly:
        case Kind::refused: break;
    }
    return error.text();
}

std::string MachineWording::cantCreate(const ProjectFileError& error, const std::string& name,
                                       const std::optional<MachineState>& state) {
    using Kind = ProjectFileError::Kind;
    switch (error.kind()) {
        case Kind::notConnected: return notConnectedClause(name, state);
        case Kind::noAnswer: return name + " did not answer";
        case Kind::tooManyChannels: return name + " has too many open terminals for a file to be made there; close one";
        case Kind::protectedData: return "it would be inside an agent\u2019s own data on " + name + ", which Moorwick never changes";
        case Kind::exists: return "there is already a file of that name on " + name;
        case Kind::corrupt: return "what reached " + name + " was not what was sent";
        case Kind::notRegularFile:
        case Kind::failed:
        case Kind::readOnly:
        case Kind::refused: break;
    }
    return error.text();
}

std::string MachineWording::whyNotChanged(const ProjectFileError& error, const std::string& entry, const std::string& name,
                                          const std::optional<MachineState>& state) {
    using Kind = ProjectFileError::Kind;
    switch (error.kind()) {
        case Kind::notConnected: return notConnectedClause(name, state);
        case Kind::noAnswer: return name + " did not answer";
        case Kind::tooManyChannels: return name + " has too many open terminals for its files to be changed; close one";
        case Kind::protectedData: return "it is, or holds, an agent\u2019s own data on " + name + ", which Moorwick never changes";
        case Kind::exists: return "there is already an item called \u201C" + entry + "\u201D there on " + name;
        case Kind::corrupt: return "what reached " + name + " was not what was sent";
        case Kind::notRegularFile:
        case Kind::failed:
        case Kind::readOnly:
        case Kind::refused: break;
    }
    return error.text();
}

std::string MachineWording::readOnlyFiles(ReadOnlyCause cause, const std::string& name) {
    switch (cause) {
        case ReadOnlyCause::noDigestTool: return "Read-only: " + name + " has no sha256sum, shasum or openssl";
        case ReadOnlyCause::noBase64Decode: return "Read-only: " + name + "'s base64 can't decode";
        case ReadOnlyCause::noRuntimeFolder: break;
    }
    return "Read-only: Moorwick's folder on " + name + " couldn't be made";
}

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
    if (kept) worded += " These are the files as last listed.";
    return worded;
}

}  // namespace kestrow
