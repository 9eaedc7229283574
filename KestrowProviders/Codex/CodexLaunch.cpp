/*
 * Builds the program, arguments, folder and environment that start Codex for a new or a resumed
 * session. Both entry points prepare the leading arguments and pass them to launchSpec(), which
 * finds the executable and adds the embedded flag, the hook settings and the caller's extra
 * arguments, in that order. The hook settings travel as one TOML override, so their command is
 * quoted twice: its words first, then the whole as a TOML string.
 */
#include "KestrowProviders/Codex/CodexProvider.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/RemoteScript.h"
#include "KestrowProviders/Kit/ExecutableProbe.h"
#include "KestrowProviders/Kit/LaunchArguments.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow {

namespace {


// A TOML basic string. Besides the backslash and the double quote, control characters are
// written as escapes: a path holding one would otherwise make the whole override unreadable.
std::string tomlBasicString(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        // Where char is signed, the bytes of a UTF-8 character are negative and would pass the
        // test for values below 0x20. As unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            quoted += "\\\\";
        } else if (c == '"') {
            quoted += "\\\"";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Four hexadecimal digits are required after the u, so a tab, byte 0x09, gets the
            // digits 0009.
            quoted += fmt::format("\\u{:04X}", byte);
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace

bool CodexProvider::runsEmbedded(const LaunchOptions& options) {
    if (!options.embeddedSession) return false;
    // Extra arguments that already hold the flag, or that name a remote in either spelling, keep
    // launchSpec() from adding "--no-daemon".
    return std::none_of(options.extraArguments.begin(), options.extraArguments.end(), [](const std::string& argument) {
        return argument == "--no-daemon" || argument == "--remote" || argument.starts_with("--remote=");
    });
}

std::string CodexProvider::hooksConfiguration(const HookDelivery& delivery) {
    // Each word is quoted on its own, so a space in the helper's or the socket's path does not
    // split it.
    const std::string command = RemoteQuoting::singleQuoted(delivery.helper.string()) + " " +
                                RemoteQuoting::singleQuoted(delivery.socket.string()) + " " +
                                RemoteQuoting::singleQuoted("codex");
    // The TOML quoting has to come last, because it must also escape backslashes and double quotes
    // that the finished command contains.
    const std::string hook =
        "[{ hooks = [{ type = \"command\", command = " + tomlBasicString(command) + " }] }]";
    std::string entries;
    // All three events run the same command. The result has the form hooks={ SessionStart = [...],
    // UserPromptSubmit = [...], Stop = [...] }.
    for (const char* event : {"SessionStart", "UserPromptSubmit", "Stop"}) {
        if (!entries.empty()) entries += ", ";
        entries += std::string(event) + " = " + hook;
    }
    return "hooks={ " + entries + " }";
}

LaunchSpec CodexProvider::launchSpecNewSessionIn(const std::filesystem::path& folder, const LaunchOptions& options) const {
    return launchSpec({"-C", FilePathText::trimmed(folder.native())}, folder, options);
}

std::optional<LaunchSpec> CodexProvider::launchSpecResuming(const ProviderSessionID& session,
                                                           const std::filesystem::path& folder,
                                                           const LaunchOptions& options) const {
    // The session id becomes an argument of its own, so one that fails this check gives no launch
    // at all.
    if (!LaunchArguments::isPlainValue(session)) {
        return std::nullopt;
    }
    return launchSpec({"resume", session, "-C", FilePathText::trimmed(folder.native())}, folder, options);
}

LaunchSpec CodexProvider::launchSpec(std::vector<std::string> head, const std::filesystem::path& folder,
                                     const LaunchOptions& options) const {
    const auto executable = ExecutableProbe::resolve(executableName, context_);
    if (!executable) throw KestrowError::notInstalled(ProviderID::codex);

    std::vector<std::string> arguments = std::move(head);
    if (runsEmbedded(options)) arguments.emplace_back("--no-daemon");
    if (options.hookDelivery) {
        arguments.emplace_back("-c");
        arguments.push_back(hooksConfiguration(*options.hookDelivery));
    }
    // A resumed embedded session with hooks ends up as: resume, the id, -C, the folder,
    // --no-daemon, -c, the hooks, then the extra arguments.
    arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());

    LaunchSpec spec;
    spec.executable = *executable;
    spec.arguments = std::move(arguments);
    spec.workingDirectory = folder;
    spec.environment = context_.storageRootEnvironment(std::string(rootVariable));
    return spec;
}

}  // namespace kestrow
