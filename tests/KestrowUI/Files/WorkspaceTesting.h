#pragma once

#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Files/FilesEnvironment.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"
#include "tests/support/ManualAwaitableClock.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrow::testing {

// Windows' files workspaces over one set of file services, whose files of this computer and of
// the machine "box" are scripted. Hooks count what the window would do.
struct WorkspaceFixture {
    std::shared_ptr<ScriptedProjectFileSystem> local = std::make_shared<ScriptedProjectFileSystem>();
    std::shared_ptr<ScriptedProjectFileSystem> remote =
        std::make_shared<ScriptedProjectFileSystem>(MachineID::fromRawValue("box"));
    bool remoteConnected = true;
    // When set, the machine's real files (over the test machine) stand in for the scripted ones.
    std::shared_ptr<const ProjectFileSystem> machineFiles;
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<FileServices> services;
    std::unique_ptr<WorkspaceFiles> files;
    int stateChanges = 0;
    int terminalFocus = 0;
    int beeps = 0;
    std::vector<UsageWeek::Event> usage;

    // On disk: this computer's real files (with inotify) stand in for the scripted ones.
    explicit WorkspaceFixture(bool onDisk = false) {
        FileSystems systems;
        systems.local = local;
        if (onDisk) {
            systems.local = std::make_shared<LocalProjectFileSystem>(
                LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(10)),
                std::vector<std::filesystem::path>{}, "/nonexistent-home");
        }
        systems.remote = [this](MachineID) -> QCoro::Task<std::shared_ptr<const ProjectFileSystem>> {
            if (!remoteConnected) co_return std::shared_ptr<const ProjectFileSystem>();
            co_return machineFiles ? machineFiles : std::shared_ptr<const ProjectFileSystem>(remote);
        };
        services = std::make_shared<FileServices>(systems, std::make_shared<InMemoryUserDefaults>(), clock);
        files = workspace();
    }
    ~WorkspaceFixture() {
        files.reset();
        checksEnded();
        services.reset();
        turnUntil([&] { return clock->sleepers() == 0; });
    }
    std::unique_ptr<WorkspaceFiles> workspace() {
        auto made = std::make_unique<WorkspaceFiles>(services);
        made->onStateChange = [this] { ++stateChanges; };
        made->onFocusTerminal = [this] { ++terminalFocus; };
        made->beep = [this] { ++beeps; };
        made->countUsage = [this](const UsageWeek::Event& event) { usage.push_back(event); };
        return made;
    }
    static MachineID box() { return *MachineID::fromRawValue("box"); }
    // Waits until no open buffer is checking its disk. A buffer checks its file as it is first
    // watched, so a test that counts the reads held at the gate waits for these first.
    // No check runs, and every open file's folder watch stands, with the look it takes then.
    bool checksEnded() const {
        return turnUntil([&] {
            const auto& store = *services->buffers();
            const auto& open = store.buffers.get();
            return std::none_of(open.begin(), open.end(), [&](const auto& entry) {
                const auto folder = store.watchKeyOf(entry.first);
                return entry.second->isChecking() || (folder && store.isWatching(*folder) && !store.watchStands(*folder));
            });
        });
    }

    // The tabs of the current root by file path, the front one marked with "*".
    static std::vector<std::string> strip(const WorkspaceFiles& files) {
        std::vector<std::string> shown;
        const auto front = files.editor();
        for (const auto& tab : files.tabs()) shown.push_back(tab.location.path + (front && front->id == tab.id ? "*" : ""));
        return shown;
    }
    static std::optional<WorkspaceFiles::Editor> tabOf(const WorkspaceFiles& files, const std::string& path) {
        for (const auto& tab : files.tabs()) {
            if (tab.location.path == path) return tab;
        }
        return std::nullopt;
    }
    // Waits until no tab of the current root is loading.
    static bool loaded(const WorkspaceFiles& files) {
        return turnUntil([&] {
            const auto tabs = files.tabs();
            return std::none_of(tabs.begin(), tabs.end(), [](const auto& tab) {
                return tab.content.kind == WorkspaceFiles::EditorContent::Kind::loading;
            });
        });
    }
    bool openLoaded(const std::string& path, bool focus = false) {
        files->open(std::filesystem::path(path), std::nullopt, focus);
        return loaded(*files);
    }
    // Opens a file of one line on the machine "box", read in whole.
    bool openLoadedOnTheBox(const std::string& path) {
        remote->put(path, "a\n");
        files->follow(std::filesystem::path("/home/user"), std::nullopt);
        files->open(FileLocation{box(), path}, std::nullopt, false);
        return loaded(*files);
    }
    // What a window gives its files' views: these files, and the machine "box" connected under `name`.
    FilesEnvironment environmentWithTheBoxNamed(const std::string& name) const {
        FilesEnvironment environment;
        environment.files = files.get();
        environment.knownBadge = [name](const MachineID& machine) -> std::optional<MachineBadge> {
            return MachineBadge{machine, name, "desktopcomputer", MachineBadge::Look::plain, "", MachineState::connected()};
        };
        return environment;
    }
};

}  // namespace kestrow::testing
