#pragma once

#include "KestrowModel/Command.h"

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kestrow {

// The environment that the user's login shell sets up (its search path above all), which the
// programs the application launches are given instead of the application's own environment.
// The shell is asked once per instance; every caller gets the same map for the instance's life.
class ShellEnvironment {
public:
    using Environment = Command::Environment;

    static constexpr std::string_view startMarker = "__KESTROW_ENVIRONMENT__";
    static constexpr std::string_view endMarker = "__KESTROW_ENVIRONMENT_END__";

    // Asks nothing yet. Without a shell, defaultShell() is run.
    explicit ShellEnvironment(std::shared_ptr<CommandRunning> runner,
                              std::optional<std::filesystem::path> shell = std::nullopt);
    // Waits for a capture still running (it is bounded by the runner's time-out).
    ~ShellEnvironment();
    ShellEnvironment(const ShellEnvironment&) = delete;
    ShellEnvironment& operator=(const ShellEnvironment&) = delete;

    // "SHELL" of this process's environment when set and not empty, else the user's login shell
    // from the password database, else "/bin/sh". The path is not looked at.
    static std::filesystem::path defaultShell();

    // The script the interactive login shell runs: the environment between two fences, NUL-separated.
    static const std::string& interactiveScript();

    // The captured environment. Never fails: when no shell answers it is this process's own
    // environment. The first call starts the capture; callers that arrive meanwhile wait for the
    // same capture. The capture belongs to no caller, so a caller's cancellation never stops it.
    Environment values();
    // The variable's value, or none when it is absent.
    std::optional<std::string> value(std::string_view name);

    // NUL-separated "NAME=value" entries. Empty entries, entries without "=" and entries whose
    // name is empty or not an environment variable's name are skipped; the later of two entries
    // with one name wins; bytes that are not UTF-8 become U+FFFD.
    static Environment parse(std::string_view bytes);
    // parse() of what stands between the start fence (the start marker and one NUL) and the
    // first end marker after it; none when either is missing. What a profile prints before or
    // after is ignored.
    static std::optional<Environment> parseFenced(std::string_view bytes);

private:
    static Environment capture(CommandRunning& runner, const std::filesystem::path& shell);

    std::shared_ptr<CommandRunning> runner_;
    std::filesystem::path shell_;

    std::mutex mutex_;
    std::optional<std::shared_future<Environment>> capture_;
    std::thread captureThread_;
};

}  // namespace kestrow
