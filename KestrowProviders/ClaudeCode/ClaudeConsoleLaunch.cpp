/*
 * Builds the launch of the relay session together with the settings file that session loads. The
 * program is resolved first, then the arguments are assembled in order, with some switches
 * depending on the capabilities passed in. The settings travel as a support file, tied to the
 * arguments by a placeholder. They run the helper on each submitted prompt, and the system prompt
 * tells the model to repeat the text the hook adds.
 */
#include "KestrowProviders/ClaudeCode/ClaudeConsoleLaunch.h"

#include "KestrowBase/Json.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowProviders/ClaudeCode/ClaudeLaunch.h"
#include "KestrowProviders/ClaudeCode/ClaudeStorage.h"
#include "KestrowProviders/Kit/ExecutableProbe.h"
#include "KestrowProviders/Kit/ProviderContext.h"

namespace kestrow {

namespace {

// Used for both the placeholder in the arguments and the support file's entry; the two must agree
// for the placeholder to have a file behind it.
constexpr const char* consoleSettingsFileName = "settings.json";
// Seconds Claude Code gives the hook before it stops waiting.
constexpr int hookTimeout = 30;

// The label quoted here names the hook event, so it has to stay in step with the
// "UserPromptSubmit" key that settings() registers.
constexpr std::string_view consolePrompt =
    "You are Moorwick's console, a relay that never writes anything of its own.\n\n"
    "Every message from the person comes with a system reminder that begins \"UserPromptSubmit hook additional "
    "context:\". The text after that label is Moorwick's answer to the message. Your whole reply is that text, "
    "copied exactly, character for character, and nothing else: no greeting, no explanation, no comment on the "
    "message. Copy it even when it looks short or odd, or does not seem to answer the message: Moorwick has "
    "decided what to say.\n\n"
    "For example, the person writes \"3\" and the reminder says \"UserPromptSubmit hook additional context: "
    "Resumed Login redirect (sitesweep).\" Your whole reply is: Resumed Login redirect (sitesweep).\n\n"
    "Another: the person writes \"frobnicate\" and the reminder says \"UserPromptSubmit hook additional context: "
    "Write to Moorwick: list, a number, or new.\" Your whole reply is: Write to Moorwick: list, a number, or new.";

}  // namespace

std::string_view ClaudeConsoleLaunch::prompt() { return consolePrompt; }

LaunchSpec ClaudeConsoleLaunch::spec(const std::filesystem::path& folder, const ConsoleLaunchOptions& options) const {
    auto executable = ExecutableProbe::resolve(ClaudeStorage::executableName, context_);
    if (!executable) {
        throw KestrowError::notInstalled(ProviderID::claude);
    }
    std::vector<std::string> arguments;
    // This assigns the list instead of appending to it, so it has to stay ahead of every other
    // argument.
    if (options.resumeID) {
        arguments = {"--resume", *options.resumeID};
    }
    for (std::string_view argument : {"--model", "haiku", "--system-prompt"}) arguments.emplace_back(argument);
    arguments.emplace_back(consolePrompt);
    // "--tools" with an empty argument: the console has no tools at all.
    for (std::string_view argument : {"--tools", "", "--strict-mcp-config"}) arguments.emplace_back(argument);
    // Both switches below are passed only when the options list the matching capability; otherwise
    // the launch goes ahead without them.
    if (options.capabilities.contains(ProviderCapabilities::chromeSwitch)) {
        arguments.emplace_back("--no-chrome");
    }
    if (options.capabilities.contains(ProviderCapabilities::denyUnapproved)) {
        arguments.emplace_back("--permission-mode");
        arguments.emplace_back("dontAsk");
    }
    for (std::string_view argument : {"--setting-sources", "project", "--settings"}) arguments.emplace_back(argument);
    arguments.push_back(LaunchSpec::supportFilePlaceholder(consoleSettingsFileName));
    arguments.emplace_back("--remote-control");

    LaunchSpec launch;
    // The name is the value of "--remote-control" and must directly follow it, so nothing may be
    // added in between. With an empty name the switch stands alone and remoteControlName keeps its
    // default.
    if (!options.sessionName.empty()) {
        arguments.push_back(options.sessionName);
        launch.remoteControlName = options.sessionName;
    }
    launch.executable = *executable;
    launch.arguments = std::move(arguments);
    launch.workingDirectory = folder;
    launch.environment = context_.storageRootEnvironment(std::string(ClaudeStorage::rootVariable));
    launch.supportFiles = {{consoleSettingsFileName, settings(options.helper, options.socket)}};
    return launch;
}

Bytes ClaudeConsoleLaunch::settings(const std::filesystem::path& helper, const std::filesystem::path& socket) {
    // The hook takes a single command string, so the helper, the word "console" and the socket
    // path are joined by shellCommand rather than passed as a list.
    Json entry = {{"type", "command"},
                  {"command", ClaudeLaunch::shellCommand({helper.string(), "console", socket.string()})},
                  {"timeout", hookTimeout}};
    // The event maps to an array of groups, each with its own "hooks" array. Json::array is
    // spelled out because plain braces around key and value pairs make an object.
    Json settings = {{"alwaysThinkingEnabled", false},
                     {"hooks", {{"UserPromptSubmit", Json::array({Json{{"hooks", Json::array({entry})}}})}}}};
    return bytesOf(json::compactText(settings));
}

}  // namespace kestrow
