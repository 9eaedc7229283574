#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/ProcessDomain.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/WallClock.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Everything a provider reaches the world through: the environment and home folder of the place
// it serves (this computer or a machine), the program override from the settings, and that
// place's file system, watcher, command runner, process inspector and clock. A value: copies
// share the services.
class ProviderContext {
public:
    ProviderContext(Command::Environment environment, std::filesystem::path homeDirectory,
                    std::optional<std::filesystem::path> executableOverride,
                    std::shared_ptr<const FileSystemReading> fileSystem, std::shared_ptr<FileSystemWatching> watcher,
                    std::shared_ptr<CommandRunning> commandRunner,
                    std::shared_ptr<const ProcessInspecting> processInspector, std::shared_ptr<const WallClock> clock,
                    ProcessDomain processDomain);

    Command::Environment environment;
    // Marked as a folder.
    std::filesystem::path homeDirectory;
    // The agent's program as the settings name it; none searches the PATH.
    std::optional<std::filesystem::path> executableOverride;
    std::shared_ptr<const FileSystemReading> fileSystem;
    std::shared_ptr<FileSystemWatching> watcher;
    std::shared_ptr<CommandRunning> commandRunner;
    std::shared_ptr<const ProcessInspecting> processInspector;
    std::shared_ptr<const WallClock> clock;
    ProcessDomain processDomain;
    // The application's own folders (the console's and the usage check's): sessions that run in
    // them are the application's, not the person's. Set by start-up after creation.
    std::vector<std::filesystem::path> ownFolders{};
    // The PATH the application itself was started with, searched for an agent's program after
    // the environment's own (a program may be on one and not the other). Set by start-up for this
    // computer; none for a machine.
    std::optional<std::string> applicationPath{};

    // The agent's storage root named by the variable in the environment, marked as a folder;
    // none when the variable is absent or empty, so that the agent's default root applies.
    std::optional<std::filesystem::path> storageRootOverride(const std::string& variable) const;
    // The variables a launch carries so that the agent uses the same root the provider reads: the
    // variable with its value when it is set, else nothing.
    Command::Environment storageRootEnvironment(const std::string& variable) const;

    // Whether the folder is one of `ownFolders` or lies inside one. A textual test: "." and ".."
    // are resolved in the text, no link is followed and the file system is not asked. Case
    // matters, as it does on this computer's file systems.
    bool isOwnFolder(const std::optional<std::filesystem::path>& url) const;

private:
    // The form in which two folder paths are compared.
    static std::string comparable(const std::filesystem::path& url);
};

}  // namespace kestrow
