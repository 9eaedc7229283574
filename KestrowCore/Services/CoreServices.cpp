#include "KestrowCore/Services/CoreServices.h"

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Services/PrivateFolder.h"
#include "KestrowCore/System/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

std::string plainPath(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::vector<fs::path> storageRootsOf(const std::vector<std::shared_ptr<const SessionProvider>>& providers) {
    std::vector<fs::path> roots;
    for (const auto& provider : providers) {
        std::vector<fs::path> own = provider->storageRoots();
        roots.insert(roots.end(), own.begin(), own.end());
    }
    return roots;
}

// A database file made here is this user's alone; SQLite gives its journal and WAL files the
// mode of the database file, so they follow. An existing file is left as it is.
void makeDatabaseFile(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

}  // namespace

void CoreServices::makeSupportFolder(const fs::path& folder) {
    const std::string path = plainPath(folder);
    const fs::path parent = fs::path(path).parent_path();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        throw SystemError("mkdir", parent, error.value());
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        return;
    }
    const int made = errno;
    struct stat status {};
    if (made != EEXIST || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw SystemError("mkdir", fs::path(path), made);
    }
    if (status.st_uid == ::getuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::chmod(path.c_str(), 0700);
    }
}

fs::path CoreServices::controlDirectory() {
    return PrivateFolder::runtimeDirectory();
}

CoreServices::CoreServices(CoreConfiguration configuration,
                           const std::vector<std::shared_ptr<const SessionProvider>>& providers,
                           std::shared_ptr<const WallClock> clock, std::shared_ptr<const FileSystemReading> fileSystem,
                           std::shared_ptr<FileSystemWatching> watcher, std::shared_ptr<CommandRunning> commandRunner,
                           std::shared_ptr<const ProcessInspecting> processInspector, std::optional<TmuxServer> tmux,
                           GitCommands git)
    : configuration_(std::move(configuration)), watcher_(std::move(watcher)), processInspector_(std::move(processInspector)) {
    registry_ = std::make_shared<ProviderRegistry>(
        providers, ProviderRegistry::MachinePorts{fileSystem, watcher_, processInspector_, std::nullopt});
    providerStorageRoots_ = storageRootsOf(providers);

    // The only two steps that can fail; nothing of what follows exists before them.
    makeSupportFolder(configuration_.supportDirectory());
    makeDatabaseFile(configuration_.databaseURL());
    database_ = std::make_shared<const KestrowDatabase>(KestrowDatabase::open(configuration_.databaseURL()));
    store_ = std::make_shared<SQLiteSessionStore>(*database_, clock);

    projects_ = std::make_shared<ProjectResolver>(commandRunner, fileSystem, git);
    shellEnvironment_ = std::make_shared<ShellEnvironment>(commandRunner);
    processes_ = std::make_shared<ProcessManager>(clock, shellEnvironment_, configuration_, std::move(tmux),
                                                  ProcessManager::defaultStallLimit);
    machineProjects_ = std::make_shared<MachineProjectResolvers>();
    indexer_ = Indexer::make(store_, registry_, projects_, machineProjects_, std::make_shared<SystemContinuousClock>());
    transcripts_ = std::make_shared<TranscriptReader>(registry_, store_);
    planUsage_ = std::make_shared<PlanUsageReader>(
        registry_, commandRunner, [environment = shellEnvironment_] { return environment->values(); },
        configuration_.planUsageCheckDirectory());
    launcher_ = SessionLauncher::make(registry_, std::make_shared<ProcessManagerHosting>(processes_), indexer_, store_,
                                      LaunchSettings{}, clock, processInspector_, commandRunner, fileSystem);
}

}  // namespace kestrow
