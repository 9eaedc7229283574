#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The user's own projects as the window shows them, read from the store. Main thread only.
class UserProjects {
public:
    // Without a clock a failed first read is tried again only by the next load() or reload().
    explicit UserProjects(std::shared_ptr<SessionStore> store = nullptr, std::shared_ptr<AwaitableClock> clock = nullptr)
        : store_(std::move(store)), clock_(std::move(clock)) {}

    // Every project, archived ones included, in the store's order (by name, then id).
    Observable<std::vector<UserProject>> projects;

    const std::vector<UserProject>& all() const { return projects.get(); }
    std::vector<UserProject> active() const;
    std::vector<UserProject> archived() const;
    std::optional<UserProject> project(const UserProjectID& id) const;
    std::optional<std::string> name(const UserProjectID& of) const;
    // The first project, archived ones included, whose name is the same as the store counts
    // names (UserProject::sameName).
    std::optional<UserProject> project(std::string_view named) const;
    // Whether a project other than `besides`, archived ones included, has the same name.
    bool isNameTaken(std::string_view name, const std::optional<UserProjectID>& besides = std::nullopt) const;
    // The name itself when no project has it, else its first numbered form ("Notes 2", "Notes 3"…)
    // that none has.
    std::string freeName(const std::string& from) const;
    // The projects that are not archived whose folder rules take the folder in, in list order.
    std::vector<UserProject> adding(const ProjectKey& folder, const std::optional<std::string>& commonGitDirectory) const;

    // The first read, once per run (later calls return at once): the folder rules are applied so
    // sessions indexed since the last run join their projects, then the projects are read. A
    // failed read is tried again on the clock, 2 s after and then twice as long each time up to a
    // minute, until one answers, so one bad moment at start does not leave the list empty.
    QCoro::Task<> load();
    // Reads every project from the store again; a failed read keeps the list, is logged and
    // answers false.
    QCoro::Task<bool> reload();

    // How many favourite folders became projects, while the note saying so is to show.
    Observable<std::optional<int>> fromFavorites;
    // Hides the note in every window and forgets the stored count, so it does not come back.
    void dismissFavoritesNote();
    // The stored count's text as a count worth a note: a decimal integer above 0, nothing else.
    static std::optional<int> favoritesCount(std::string_view text);
    // Where the conversion of the former favourite folders left its count.
    static constexpr const char* favoritesKey = "projects.fromFavorites";

    static constexpr std::chrono::seconds firstRetry{2};
    static constexpr std::chrono::seconds longestRetry{60};

private:
    QCoro::Task<> readFavoritesCount();
    QCoro::Task<> retryUntilRead(std::stop_token stop);

    std::shared_ptr<SessionStore> store_;
    std::shared_ptr<AwaitableClock> clock_;
    bool loaded_ = false;
    bool read_ = false;
    UITask retrying_;
};

}  // namespace kestrow
