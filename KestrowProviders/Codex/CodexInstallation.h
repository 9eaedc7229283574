#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/InstallationUpdate.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

class ProviderContext;

// The update of an npm installation of Codex. The update is offered only when the codex program
// the provider runs, the package's script in npm's global module folder and npm's launcher link
// in its global prefix all name one file; otherwise the answer is a sentence that says why not.
// Only inspects: it runs two read-only npm queries and changes nothing.
struct CodexInstallation {
    static constexpr std::string_view packageScript = "@openai/codex/bin/codex.js";
    static constexpr std::string_view launcherLink = "bin/codex";
    static constexpr Duration updateTimeout = std::chrono::seconds(600);
    static constexpr Duration queryTimeout = std::chrono::seconds(20);
    static constexpr std::int64_t outputLimit = 16 * 1024 * 1024;

    // Never throws.
    static InstallationUpdate update(const ProviderContext& context);

    // "npm install -g @openai/codex@latest" in the context's home folder and environment.
    static Command updateCommand(const std::filesystem::path& npm, const ProviderContext& context);

private:
    // Why a query gave no folder: its label and what went wrong.
    struct Unanswered {
        std::string reason;
    };

    // Runs "npm prefix -g" or "npm root -g" and answers the one absolute path it prints; throws
    // Unanswered otherwise.
    static std::filesystem::path globalDirectory(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& npm, const ProviderContext& context);
    static Command npmCommand(std::vector<std::string> arguments, Duration timeout, const std::filesystem::path& npm,
                              const ProviderContext& context);
    // The path with every symbolic link resolved and no "." or ".." left, as text. A machine's
    // links cannot be followed from here: its paths are only tidied.
    static std::string identity(const std::filesystem::path& path, const ProviderContext& context);
};

}  // namespace kestrow
