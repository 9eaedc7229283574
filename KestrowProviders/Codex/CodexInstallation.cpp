/*
 * Decides whether npm can update the codex program in use, and builds the command that would do
 * it. update() finds both programs, asks npm for its global folders and compares the paths through
 * identity(); the first check that fails ends it with a refusal sentence. The queries and the
 * update command all come from npmCommand() with the same npm, home folder and environment, so the
 * folders that were checked are the ones of the npm that would run the update.
 */
#include "KestrowProviders/Codex/CodexInstallation.h"

#include "KestrowBase/Text.h"
#include "KestrowProviders/Kit/ExecutableProbe.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <fmt/format.h>

#include <system_error>

namespace kestrow {

namespace {

constexpr std::string_view notFound =
    "Codex was not found, and Moorwick updates an installation rather than making one.";
constexpr std::string_view noNpm = "npm is not on the login shell’s PATH";
// Starts with a comma because refused() joins it directly to a reason that has no full stop.
constexpr std::string_view notUpdatedHere =
    ", so Moorwick won’t update it. Run `codex update` in a terminal, or use the installer it came from; "
    "Restart Process then moves a running session onto the new version.";
// Ends with a colon and a space, as the text of an Unanswered follows it.
constexpr std::string_view cannotCheck = "Moorwick could not check which installation npm would update: ";
constexpr std::string_view notNpms = "This Codex is not the one installed by the npm on Moorwick’s PATH";

InstallationUpdate refused(std::string_view reason, std::string_view consequence = {}) {
    return InstallationUpdate::notOffered(std::string(reason) + std::string(consequence));
}

std::string joinedArguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += argument;
    }
    return text;
}

}  // namespace

InstallationUpdate CodexInstallation::update(const ProviderContext& context) {
    const auto codex = ExecutableProbe::resolve("codex", context);
    if (!codex) return refused(notFound);
    const auto npm = ExecutableProbe::onPath("npm", context);
    if (!npm) return refused(noNpm, notUpdatedHere);

    std::filesystem::path prefix;
    std::filesystem::path modules;
    // Either query failing ends the check, since both folders are needed for the comparison.
    // globalDirectory() has already turned a failed run into an Unanswered.
    try {
        prefix = globalDirectory({"prefix", "-g"}, *npm, context);
        modules = globalDirectory({"root", "-g"}, *npm, context);
    } catch (const Unanswered& unanswered) {
        return refused(cannotCheck, unanswered.reason);
    }
    const std::filesystem::path script = modules / packageScript;
    const std::filesystem::path link = prefix / launcherLink;
    const std::string running = identity(*codex, context);

    // The script's existence needs its own check: identity() also gives a text for a path where no
    // file exists. A lookup that throws counts as a missing script.
    try {
        if (!context.fileSystem->metadata(script)) return refused(notNpms, notUpdatedHere);
    } catch (const std::exception&) {
        return refused(notNpms, notUpdatedHere);
    }
    // For example, with the prefix /usr/local and the modules in /usr/local/lib/node_modules, the
    // link /usr/local/bin/codex has to resolve to
    // /usr/local/lib/node_modules/@openai/codex/bin/codex.js, and so does the running program. A
    // codex that resolves to another file is refused.
    if (identity(script, context) != running || identity(link, context) != running) {
        return refused(notNpms, notUpdatedHere);
    }
    return InstallationUpdate::run(updateCommand(*npm, context));
}

Command CodexInstallation::updateCommand(const std::filesystem::path& npm, const ProviderContext& context) {
    return npmCommand({"install", "-g", "@openai/codex@latest"}, updateTimeout, npm, context);
}

Command CodexInstallation::npmCommand(std::vector<std::string> arguments, Duration timeout,
                                      const std::filesystem::path& npm, const ProviderContext& context) {
    Command command;
    command.executable = npm;
    command.arguments = std::move(arguments);
    command.workingDirectory = context.homeDirectory;
    command.environment = context.environment;
    command.timeout = timeout;
    command.outputLimit = outputLimit;
    command.inheritsEnvironment = true;
    return command;
}

std::filesystem::path CodexInstallation::globalDirectory(const std::vector<std::string>& arguments,
                                                         const std::filesystem::path& npm,
                                                         const ProviderContext& context) {
    const std::string label = "npm " + joinedArguments(arguments);
    CommandResult result;
    try {
        result = context.commandRunner->run(npmCommand(arguments, queryTimeout, npm, context));
    } catch (const std::exception& error) {
        throw Unanswered{fmt::format("{} did not answer ({}).", label, error.what())};
    }
    const std::string output = text::trimmed(result.outputText());
    // Trimming has removed the final line break, so "/usr/local" passes, while a notice printed
    // before the path leaves a line break inside and is refused. A relative path or an empty
    // answer fails the test for the leading slash.
    if (result.exitStatus == 0 && output.starts_with('/') && output.find('\n') == std::string::npos) {
        return asFolderPath(output);
    }
    // The error text goes first, and the output is added because it may hold the only explanation,
    // such as an answer with exit status 0 that was not one absolute path.
    std::string detail = text::trimmed(result.errorText() + result.outputText());
    if (detail.empty()) detail = "no output";
    throw Unanswered{fmt::format("{} exited {}: {}", label, result.exitStatus, detail)};
}

std::string CodexInstallation::identity(const std::filesystem::path& path, const ProviderContext& context) {
    if (context.processDomain.isThisComputer()) {
        // With an error code, a failure such as a loop of links does not throw but falls through
        // to the tidied path below.
        std::error_code error;
        auto resolved = std::filesystem::weakly_canonical(path, error);
        if (!error) return resolved.string();
    }
    return path.lexically_normal().string();
}

}  // namespace kestrow
