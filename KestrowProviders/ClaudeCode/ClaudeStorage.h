#pragma once

#include "KestrowModel/StoragePattern.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kestrow {

class ProviderContext;

// Where Claude Code keeps its files, and which files those are. The provider never writes them.
struct ClaudeStorage {
    static constexpr std::string_view executableName = "claude";
    // Names Claude Code's root folder when set.
    static constexpr std::string_view rootVariable = "CLAUDE_CONFIG_DIR";
    // The root within the home folder otherwise.
    static constexpr std::string_view defaultRootPath = ".claude";

    // The root folder (marked as a folder), recomputed from the context on every use.
    static std::filesystem::path root(const ProviderContext& context);

    // The prompt history, the transcripts (one folder per project), the register of running
    // sessions and the pasted texts, in this order.
    static const std::vector<StoragePattern>& layout();
};

}  // namespace kestrow
