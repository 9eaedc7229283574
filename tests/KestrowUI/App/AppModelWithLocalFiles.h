#pragma once

#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Editor/FileServices.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <filesystem>
#include <memory>

namespace kestrow::testing::appmodel {

// A window of the fixture whose files workspace opens this computer's files for real, under
// `home`; a project is listed as Open File lists it: a folder that is no repository is walked.
inline std::shared_ptr<AppModel> modelWithLocalFiles(Fixture& fixture, const std::filesystem::path& home,
                                                     WindowID window = WindowID::primary()) {
    FileSystems systems;
    systems.local = std::make_shared<LocalProjectFileSystem>(
        [](const std::filesystem::path& folder, bool hidden) {
            return ProjectFileLister::walk(folder, hidden, ProjectFileLister::walkLimit);
        },
        nullptr, std::vector<std::filesystem::path>{}, home);
    AppModel::Services services{fixture.store, fixture.runner, fixture.wallClock, fixture.timers, std::move(window),
                                fixture.openSessions,
                                std::make_shared<FileServices>(systems, std::make_shared<InMemoryUserDefaults>(), fixture.timers),
                                fixture.machines};
    services.settings = fixture.settings;
    services.themes = fixture.themes;
    return AppModel::make(std::move(services));
}

}  // namespace kestrow::testing::appmodel
