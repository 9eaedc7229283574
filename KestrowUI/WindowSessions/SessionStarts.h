#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class WindowNewSession;
class WindowSessions;
class WindowSwitcher;

// Starting new sessions from the window: the new session sheet's start, which launches the agent
// in a folder, opens its tab at once with what the store will know of it, and adds it to its
// projects; and the switcher's start in a folder it makes first. Made by the window's model,
// whose window a start reaches only while it lives. Main thread only.
class SessionStarts final : public std::enable_shared_from_this<SessionStarts> {
public:
    // What a start asks of and tells its window.
    struct Window {
        // The project the window knows a folder by, if any.
        std::function<std::optional<ProjectRef>(const std::filesystem::path&, const std::optional<MachineID>&)>
            knownProject = [](const std::filesystem::path&, const std::optional<MachineID>&) {
                return std::optional<ProjectRef>();
            };
        // The stored summary of the new session, once the store has it.
        std::function<void(const SessionSummary&)> refresh = [](const SessionSummary&) {};
        // What went wrong, for the window's alert.
        std::function<void(KestrowError)> showFailure = [](KestrowError) {};
    };

    // Without a runner nothing starts; without this computer's files no folder is made.
    SessionStarts(std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                  std::shared_ptr<const WallClock> clock, std::shared_ptr<const ProjectFileSystem> localFiles,
                  std::shared_ptr<WindowSessions> sessions, std::shared_ptr<WindowNewSession> newSession,
                  std::shared_ptr<WindowSwitcher> switcher);
    SessionStarts(const SessionStarts&) = delete;
    SessionStarts& operator=(const SessionStarts&) = delete;

    // Set once by the window's model.
    Window window;

    // `lastFolderOf`: the user project the sheet was opened from, whose last folder becomes this
    // folder once the launch has succeeded.
    void start(std::filesystem::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
               std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf = std::nullopt);
    // Makes the folder on this computer (one already standing will do) and opens the new session
    // sheet in it; the switcher, or the window once it has closed, says why it could not.
    void startInNewFolder(std::filesystem::path folder);

    // What a new session's tab shows before the store knows it, as of now.
    SessionSummary provisional(const SessionKey& key, const std::filesystem::path& folder,
                               const ProviderInstance& instance) const;
    static SessionSummary provisionalSummary(const SessionKey& key, const std::filesystem::path& folder,
                                             ProviderID provider, Date at, std::optional<ProjectRef> project);
    // The sentence that names the folder and says why it could not be made.
    static std::string whyNotMade(const std::filesystem::path& folder, const std::exception& error);

private:
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<const ProjectFileSystem> localFiles_;
    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<WindowNewSession> newSession_;
    const std::shared_ptr<WindowSwitcher> switcher_;
};

}  // namespace kestrow
