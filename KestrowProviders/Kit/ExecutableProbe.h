#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/ProviderAvailability.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

class ProviderContext;

// Finds an agent's program and answers every provider's availability: it runs the program twice,
// reads its version from one answer and its features from the other, and folds every failure
// into the answer instead of throwing.
struct ExecutableProbe {
    // A feature granted when its marker occurs in the program's help text.
    struct ProbedCapability {
        std::string marker{};
        ProviderCapabilities capability{};
    };

    static constexpr Duration runTimeout = std::chrono::seconds(20);
    static constexpr std::int64_t outputLimit = 16 * 1024 * 1024;

    // The override of the context when one is set (none when nothing is there: a broken override
    // does not fall back to the PATH), else the program on the PATH.
    static std::optional<std::filesystem::path> resolve(std::string_view name, const ProviderContext& context);
    // The first folder of the context's PATH that holds an entry of that name, then the first of
    // the application's own PATH; nothing else about the entry is tested.
    static std::optional<std::filesystem::path> onPath(std::string_view name, const ProviderContext& context);
    // Whether the program on the PATH was found only on the application's own PATH.
    static bool isOnApplicationPathOnly(std::string_view name, const ProviderContext& context);
    // The first of the colon-separated folders that holds an entry of that name.
    static std::optional<std::filesystem::path> inFolders(std::string_view name, std::string_view folders,
                                                          const ProviderContext& context);
    // Runs "--version" and "--help" at once. Never throws.
    static ProviderAvailability availability(std::string_view name, const ProviderContext& context,
                                             const std::vector<ProbedCapability>& probing,
                                             ProviderCapabilities asserting);
    // The first run of three dot-separated numbers and what follows them of letters, digits and
    // ".+-" ("2.1.3-beta+7"); none when there is no such run.
    static std::optional<std::string> version(std::string_view text);

private:
    static Command probeCommand(const std::filesystem::path& executable, const std::string& flag,
                                const ProviderContext& context);
    // "claude --version exited 127: first line of what it printed".
    static std::string reason(const std::filesystem::path& executable, std::string_view flag,
                              const CommandResult& result);
};

}  // namespace kestrow
