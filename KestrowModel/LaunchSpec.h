#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/SupportFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The recipe of one program run, made by a provider (or by the process manager for a shell) and
// handed unchanged to the host that runs it.
struct LaunchSpec {
    // The program file.
    std::filesystem::path executable{};
    // The arguments after the program name, in order; they may hold support-file placeholders.
    std::vector<std::string> arguments{};
    // The folder the program starts in.
    std::filesystem::path workingDirectory{};
    // Variables laid over the launch environment; the host's own variables win over them.
    Command::Environment environment{};
    // Written into the launch's folder before the start.
    std::vector<SupportFile> supportFiles{};
    // The Remote Control session name given on the command line (the console).
    std::optional<std::string> remoteControlName{};
    // The conversation a launch continues: the Remote Control entry a resumed launch rejoins.
    std::optional<std::string> conversationID{};

    // The text that stands for the path of the support file `name` in `arguments`; the host
    // replaces every occurrence with the written file's path. The same name always gives the
    // same text, and the text holds control characters, so ordinary argument text never does.
    static std::string supportFilePlaceholder(std::string_view name);

    bool operator==(const LaunchSpec&) const = default;
};

}  // namespace kestrow
