/*
 * Assembles the command line, environment and support files for starting or resuming a session.
 * newSession and resuming differ only in their first arguments; spec does the rest, from finding
 * the program to adding remote control. Hooks and status line share one settings document, which
 * is built in memory and travels inside the LaunchSpec. The person's own status line is read
 * afresh for each launch that relays it, so that the relay can hand its command on.
 */
#include "KestrowProviders/ClaudeCode/ClaudeLaunch.h"

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/RemoteScript.h"
#include "KestrowProviders/ClaudeCode/ClaudeStorage.h"
#include "KestrowProviders/Kit/ExecutableProbe.h"
#include "KestrowProviders/Kit/ProviderContext.h"

namespace kestrow {

namespace {

// Names two different files: the person's own settings under the storage root, and the support
// file that goes with the launch.
constexpr const char* settingsFileName = "settings.json";
constexpr const char* remoteControlPrefixVariable = "CLAUDE_REMOTE_CONTROL_SESSION_NAME_PREFIX";

// The members of the person's status line that the relay carries over unchanged.
constexpr const char* carriedStatusLineMembers[] = {"padding", "refreshInterval", "hideVimModeIndicator"};

}  // namespace

LaunchSpec ClaudeLaunch::newSession(const std::filesystem::path& folder, const LaunchOptions& options) const {
    std::vector<std::string> start;
    if (options.sessionID) {
        start = {"--session-id", *options.sessionID};
    }
    return spec(std::move(start), folder, options);
}

LaunchSpec ClaudeLaunch::resuming(const ProviderSessionID& session, const std::filesystem::path& folder,
                                  const LaunchOptions& options) const {
    return spec({"--resume", session}, folder, options);
}

LaunchSpec ClaudeLaunch::spec(std::vector<std::string> arguments, const std::filesystem::path& folder,
                              const LaunchOptions& options) const {
    // Resolved first, so a missing program throws before any settings are read or built.
    auto executable = ExecutableProbe::resolve(ClaudeStorage::executableName, context_);
    if (!executable) {
        throw KestrowError::notInstalled(ProviderID::claude);
    }
    std::vector<SupportFile> files;
    if (options.hookDelivery || options.statusLineRelay) {
        // Without hooks this is still an object, so that "statusLine" can be added as a member
        // either way.
        Json settings = options.hookDelivery ? hookSettings(*options.hookDelivery) : Json::object();
        if (options.statusLineRelay) {
            settings["statusLine"] = relayedStatusLine(*options.statusLineRelay, personalStatusLine());
        }
        files.push_back({settingsFileName, bytesOf(json::compactText(settings))});
        arguments.push_back("--settings");
        // The argument refers to the support file by name, so it must be the name pushed into
        // `files` above.
        arguments.push_back(LaunchSpec::supportFilePlaceholder(settingsFileName));
    }
    arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
    auto environment = context_.storageRootEnvironment(std::string(ClaudeStorage::rootVariable));
    if (options.remoteControl) {
        arguments.push_back("--remote-control");
        environment[remoteControlPrefixVariable] = folderName(folder);
    }
    LaunchSpec launch;
    launch.executable = *executable;
    launch.arguments = std::move(arguments);
    launch.workingDirectory = folder;
    launch.environment = std::move(environment);
    launch.supportFiles = std::move(files);
    return launch;
}

std::optional<Json> ClaudeLaunch::personalStatusLine() const {
    const auto settings = ClaudeStorage::root(context_) / settingsFileName;
    std::optional<Json> object;
    try {
        // A file that is missing or cannot be read must not stop a launch; the relay then runs
        // without a command of the person's.
        object = json::parse(viewOf(context_.fileSystem->read(settings)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!object || !object->is_object()) {
        return std::nullopt;
    }
    if (const Json* statusLine = json::optionalObject(*object, "statusLine")) {
        return *statusLine;
    }
    return std::nullopt;
}

Json ClaudeLaunch::hookSettings(const HookDelivery& delivery) {
    // One entry serves all five events, since the command holds only the helper, the socket and
    // the word "claude". The nesting for each event is {"Stop": [{"hooks": [entry]}]}.
    Json entry = {{"type", "command"},
                  {"command", shellCommand({delivery.helper.string(), delivery.socket.string(), "claude"})}};
    Json group = {{"hooks", Json::array({entry})}};
    Json hooks = Json::object();
    for (const char* event : {"SessionStart", "SessionEnd", "UserPromptSubmit", "Stop", "Notification"}) {
        hooks[event] = Json::array({group});
    }
    return {{"hooks", hooks}};
}

Json ClaudeLaunch::relayedStatusLine(const StatusLineRelay& relay, const std::optional<Json>& personal) {
    std::vector<std::string> words = {relay.helper.string(), "statusline", relay.report.string()};
    if (personal && !personal->empty()) {
        if (auto command = json::optionalString(*personal, "command"); command && !command->empty()) {
            // The person's whole command is one word: a command of my bar reaches the helper as
            // the single argument 'my bar' after the report path. With no command, or an empty
            // one, the helper gets just "statusline" and the report path.
            words.push_back(*command);
        }
    }
    Json statusLine = {{"type", "command"}, {"command", shellCommand(words)}};
    if (personal && personal->is_object()) {
        // Just the listed members are copied; taking over "type" or "command" as well would
        // replace the relay's own. A member the person has not set stays absent.
        for (const char* member : carriedStatusLineMembers) {
            if (auto found = personal->find(member); found != personal->end()) {
                statusLine[member] = *found;
            }
        }
    }
    return statusLine;
}

std::string ClaudeLaunch::shellCommand(const std::vector<std::string>& words) {
    std::string command;
    for (const auto& word : words) {
        // The text is empty only before the first word, as even an empty word is written with its
        // quotes. The words "a b" and "it's" give 'a b' 'it'\''s'.
        if (!command.empty()) command += ' ';
        command += RemoteQuoting::singleQuoted(word);
    }
    return command;
}

std::string ClaudeLaunch::folderName(const std::filesystem::path& folder) {
    // "/a/b/" has no filename, so its parent "/a/b" is asked and gives "b", the same as for
    // "/a/b". The root folder "/" gives an empty name.
    return (folder.has_filename() ? folder : folder.parent_path()).filename().string();
}

}  // namespace kestrow
