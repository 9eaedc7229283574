#pragma once

// The file services the files benchmarks work through: this computer's files, followed by the
// system's watcher, with settings kept in memory.

#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Editor/FileServices.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace kestrow::bench {

inline std::shared_ptr<FileServices> localFileServices(const std::shared_ptr<AwaitableClock>& clock) {
    FileSystems fileSystems;
    fileSystems.local = std::make_shared<LocalProjectFileSystem>(
        LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50)),
        std::vector<std::filesystem::path>{}, "/nonexistent-home");
    return std::make_shared<FileServices>(fileSystems, std::make_shared<InMemoryUserDefaults>(), clock);
}

}  // namespace kestrow::bench
