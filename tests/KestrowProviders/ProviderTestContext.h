#pragma once

#include "tests/support/ManualWallClock.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/Kit/ProviderContext.h"
#include "tests/support/FakeCommandRunner.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace kestrow::testing {

using FixedClock = ManualWallClock;

// A provider context over this computer's file system and processes, with `home` as the home
// folder and a scripted command runner (or the one given).
inline ProviderContext providerContext(const std::filesystem::path& home, Command::Environment environment = {},
                                       std::shared_ptr<CommandRunning> runner = nullptr,
                                       std::optional<std::filesystem::path> executableOverride = std::nullopt) {
    if (!runner) runner = std::make_shared<::testing::NiceMock<FakeCommandRunner>>();
    return ProviderContext(std::move(environment), home, std::move(executableOverride),
                           std::make_shared<SystemFileSystem>(), nullptr, std::move(runner),
                           std::make_shared<SystemProcessInspector>(),
                           std::make_shared<FixedClock>(dateFromSecondsSince1970(1'700'000'000)),
                           ProcessDomain::thisComputer());
}

}  // namespace kestrow::testing
