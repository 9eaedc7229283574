#pragma once

#include "KestrowBase/Json.h"
#include "KestrowModel/HookDelivery.h"
#include "KestrowModel/LaunchOptions.h"
#include "KestrowModel/LaunchSpec.h"
#include "KestrowModel/SessionKey.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class ProviderContext;

// The launch specification of a new or resumed Claude Code session: the program's command line,
// its environment, and the "settings.json" that carries the application's hooks and its
// status-line relay.
//
// A launch runs: claude [--session-id ID | --resume ID] [--settings FILE] [extra arguments]
// [--remote-control]. Nothing here tests a capability: the session launcher only asks for what
// the program has.
class ClaudeLaunch {
public:
    explicit ClaudeLaunch(const ProviderContext& context) : context_(context) {}

    // Throws KestrowError::notInstalled without a "claude" program; throws the JSON writer's
    // error when the settings cannot be written.
    LaunchSpec newSession(const std::filesystem::path& folder, const LaunchOptions& options) const;
    LaunchSpec resuming(const ProviderSessionID& session, const std::filesystem::path& folder,
                        const LaunchOptions& options) const;

    // The person's own status-line setting, from the "settings.json" of Claude Code's root; none
    // when that file cannot be read, is no JSON object or has no "statusLine" object. Settings of
    // the folder being opened are not consulted: that folder may be a repository of anyone's, and
    // its command would reach the agent through "--settings", past the agent's own trust of
    // project settings.
    std::optional<Json> personalStatusLine() const;

    // The five hook events, each running the hook helper with its socket.
    static Json hookSettings(const HookDelivery& delivery);
    // The status line through the relay helper, which hands the person's own command on.
    static Json relayedStatusLine(const StatusLineRelay& relay, const std::optional<Json>& personal);

    // Each word in single quotes, every single quote inside written '\'', joined by one space.
    static std::string shellCommand(const std::vector<std::string>& words);
    // The folder's own name: its last path component, also for a folder path ending in "/".
    static std::string folderName(const std::filesystem::path& folder);

private:
    LaunchSpec spec(std::vector<std::string> arguments, const std::filesystem::path& folder,
                    const LaunchOptions& options) const;

    const ProviderContext& context_;
};

}  // namespace kestrow
