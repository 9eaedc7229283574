#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectFileSystem.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// The file systems the editor reaches: this computer's, and a lookup of a machine's (none while
// the machine cannot be asked). A plain value; main thread only.
struct FileSystems {
    using Remote = std::function<QCoro::Task<std::shared_ptr<const ProjectFileSystem>>(MachineID)>;

    std::shared_ptr<const ProjectFileSystem> local;
    // Answers none for every machine when absent.
    Remote remote;
    // The local file system was made with a file watcher.
    bool localWatches = true;

    // None gives local at once; a machine gives what remote answers.
    QCoro::Task<std::shared_ptr<const ProjectFileSystem>> fileSystem(std::optional<MachineID> machine) const;
};

// The lower-case clause that tells a person why a file operation failed.
std::string underlyingText(const std::exception& error);
std::string underlyingText(const std::exception_ptr& error);

}  // namespace kestrow
