#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/ConsoleLaunchOptions.h"
#include "KestrowModel/LaunchSpec.h"

#include <filesystem>
#include <string_view>

namespace kestrow {

class ProviderContext;

// The console: a Claude Code session of the application's own, started with Remote Control, that
// relays every message typed on the phone to the console socket through its prompt hook and
// answers with exactly what the application returns.
//
// It runs: claude [--resume ID] --model haiku --system-prompt PROMPT --tools "" --strict-mcp-config
// [--no-chrome] [--permission-mode dontAsk] --setting-sources project --settings FILE
// --remote-control [NAME].
class ClaudeConsoleLaunch {
public:
    explicit ClaudeConsoleLaunch(const ProviderContext& context) : context_(context) {}

    // Throws KestrowError::notInstalled without a "claude" program, and the JSON writer's error.
    LaunchSpec spec(const std::filesystem::path& folder, const ConsoleLaunchOptions& options) const;

    // The console agent's system prompt.
    static std::string_view prompt();
    // The bytes of the console's "settings.json".
    static Bytes settings(const std::filesystem::path& helper, const std::filesystem::path& socket);

private:
    const ProviderContext& context_;
};

}  // namespace kestrow
