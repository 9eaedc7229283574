/*
 * Draws two judgements from a connect report: how fully the application's tmux sessions there are
 * known, and whether the person's own tmux can be used. The listing's flags are weighed against
 * how this connect holds sessions, and the wording of a shortfall rests on the same test, so the
 * two cannot disagree.
 */
#include "KestrowCore/Remote/RemoteHostedListing.h"

#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/RemoteScript.h"

#include <algorithm>

namespace kestrow {

RemoteHostedListing RemoteHostedListing::of(const RemoteConnectReport& report) {
    using Kind = RemoteConnectReport::HostedState::Kind;
    switch (report.hostedState.kind) {
    case Kind::listed:
        return {true, std::nullopt, report.hosted, false};
    case Kind::noServer:
        return {true, std::nullopt, {}, false};
    case Kind::noTmux:
        return {false, "tmux is not there", {}, true};
    case Kind::failed:
        break;
    }
    return {false, report.hostedState.reason, {}, false};
}

bool RemoteHostedListing::listsCompletely(bool holdsInTmux) const {
    // A machine without tmux has isComplete false, yet it passes, because no session can be held
    // there.
    if (!isComplete || hasNoTmux) return hasNoTmux;
    if (holdsInTmux) return true;
    // One session whose name yields an execution is enough to fail; an empty list passes.
    return std::none_of(sessions.begin(), sessions.end(), [](const RemoteHostedSession& session) {
        return TmuxServer::execution(session.session).has_value();
    });
}

std::optional<std::string> RemoteHostedListing::shortfallOver(bool holdsInTmux) const {
    if (listsCompletely(holdsInTmux)) return std::nullopt;
    if (isComplete) return "tmux there failed its round trip, and holds sessions of Moorwick's it cannot adopt";
    return shortfall && !shortfall->empty() ? *shortfall : "Moorwick's sessions there could not be listed";
}

std::optional<RemotePersonsTmux> RemotePersonsTmux::of(const RemoteConnectReport& report) {
    const auto tool = report.toolPaths.find("tmux");
    if (tool == report.toolPaths.end() || tool->second.empty() || RemoteQuoting::terminalRefusal(tool->second)) {
        return std::nullopt;
    }
    const std::optional<RemoteTmuxVersion> release = report.tmuxRelease();
    // The parsed release is compared with the floor, but the reported text is what is kept, so
    // "tmux 3.4" becomes "3.4".
    if (!report.tmuxVersion || !release || *release < RemoteTmuxVersion::floor()) return std::nullopt;
    RemotePersonsTmux persons{tool->second, *report.tmuxVersion, std::nullopt, std::nullopt};
    if (persons.version.starts_with("tmux ")) persons.version.erase(0, 5);
    const auto directory = report.environment.find("TMUX_TMPDIR");
    if (directory != report.environment.end() && !directory->second.empty()) {
        // The whole tmux is refused rather than the folder dropped, since tmux would then look for
        // its socket elsewhere.
        if (RemoteQuoting::terminalRefusal("TMUX_TMPDIR=" + directory->second)) return std::nullopt;
        persons.temporaryDirectory = directory->second;
    }
    return persons;
}

}  // namespace kestrow
