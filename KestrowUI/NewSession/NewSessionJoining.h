#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Projects/UserProjects.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Which user projects a new session joins, and why; where a project's new session starts; and
// the common git directory of a folder, so that a linked worktree joins the projects of its main
// repository. Keeps no state between calls.
class NewSessionJoining {
public:
    struct Choice {
        UserProject project;
        // True: the project's folder rules take the folder in; false: offered only because the
        // session is started from this project.
        bool byRule = false;
        bool operator==(const Choice&) const = default;
    };

    // The largest ".git" file that is read. A linked worktree's holds one short line; anything
    // bigger is not one, and reading it on the main thread would only stall the window.
    static constexpr std::uintmax_t largestGitFile = 4096;

    explicit NewSessionJoining(const UserProjects& projects) : projects_(projects) {}

    // The project started from comes first (when it exists and is not archived); the projects
    // whose rules take the folder in follow in list order.
    std::vector<Choice> choices(const std::optional<UserProjectID>& fromProject, const std::optional<ProjectKey>& folder,
                                const std::optional<std::string>& commonGitDirectory) const;

    // The folder of the project's rules that `shows` accepts: its last folder when that is among
    // them, else the first.
    static std::optional<ProjectKey> startFolder(const UserProject& project,
                                                 const std::function<bool(const std::optional<MachineID>&)>& shows);

    // Reads the ".git" entries from the folder upwards. Never throws; none when nothing usable
    // is found. A ".git" that is neither a folder nor a small regular file is not read.
    static std::optional<std::string> readCommonGitDirectory(const std::filesystem::path& folder);

    using Reader = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    // The directory a listed project records, else (on this computer only) what `read` finds.
    static std::optional<std::string> commonGitDirectory(const ProjectKey& key, const std::optional<ProjectRef>& known,
                                                         const Reader& read = readCommonGitDirectory);

    // Records the memberships one write after another: the joined projects at `at` plus one
    // millisecond per place, the kept-out ones at `at`. A failed write is logged and skipped;
    // the failures' texts are handed back.
    static QCoro::Task<std::vector<std::string>> join(SessionKey key, std::vector<UserProjectID> projects,
                                                      std::vector<UserProjectID> keptOut, Date at,
                                                      std::shared_ptr<SessionStore> store);

private:
    const UserProjects& projects_;
};

}  // namespace kestrow
