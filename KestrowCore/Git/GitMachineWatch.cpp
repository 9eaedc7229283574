/*
 * Turns a worktree's location into the folders and files to watch, and an exception into the
 * reason a machine could not be asked. Both are plain translations that keep no state. An error
 * that does not show the machine to be away gives none, so the caller handles it as some other
 * failure.
 */
#include "KestrowCore/Git/GitMachineWatch.h"

#include "KestrowModel/PathKey.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/RemoteError.h"

namespace kestrow {

GitMachineWatch::Lists GitMachineWatch::lists(const GitWorktreeLocation& location, GitRefFormat format) {
    const std::string git = pathKey(location.gitDirectory);
    const std::string common = pathKey(location.commonGitDirectory);
    // When both directories have the same key only one folder is used, so no path is listed twice;
    // a linked worktree, whose git directory is its own, gets both.
    std::vector<std::string> folders = git == common ? std::vector<std::string>{git} : std::vector<std::string>{git, common};
    Lists lists;
    for (const auto& folder : folders) {
        for (const char* name : {"HEAD", "packed-refs", "index", "ORIG_HEAD"}) {
            lists.files.push_back(folder + "/" + name);
        }
    }
    // Branch references are files under the common directory, shared by all worktrees; with
    // reftable each worktree may also have tables of its own, hence the loop.
    if (format == GitRefFormat::files) {
        lists.folders.push_back(common + "/refs/heads");
    } else {
        for (const auto& folder : folders) lists.folders.push_back(folder + "/reftable");
    }
    return lists;
}

std::optional<GitMachineWatch::Away> GitMachineWatch::Away::of(const std::exception& error) {
    if (const auto* remote = dynamic_cast<const RemoteError*>(&error)) {
        switch (remote->kind()) {
        case RemoteError::Kind::unreachable:
            return Away{Kind::unreachable, {}};
        case RemoteError::Kind::refused:
            return Away{Kind::tooManyTerminals, {}};
        case RemoteError::Kind::unreadable:
            return Away{Kind::unreadable, remote->text()};
        case RemoteError::Kind::notConnected:
            return Away{Kind::notConnected, {}};
        case RemoteError::Kind::timedOut:
            // Giving none lets GitService::runChanges count the error as a time-out rather than as
            // a machine failure.
            return std::nullopt;
        }
    }
    if (const auto* files = dynamic_cast<const ProjectFileError*>(&error)) {
        switch (files->kind()) {
        case ProjectFileError::Kind::notConnected:
            return Away{Kind::notConnected, {}};
        case ProjectFileError::Kind::noAnswer:
            return Away{Kind::unreachable, {}};
        case ProjectFileError::Kind::tooManyChannels:
            return Away{Kind::tooManyTerminals, {}};
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<GitMachineWatch::Away> GitMachineWatch::Away::of(const std::exception_ptr& error) {
    try {
        // The pointer must not be null: rethrowing a null exception_ptr is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return of(thrown);
    } catch (...) {
        return std::nullopt;
    }
}

std::string GitMachineWatch::Away::words(const std::string& machineName) const {
    switch (kind) {
    case Kind::notConnected:
        return machineName + " is not connected";
    case Kind::unreachable:
        return machineName + " is unreachable";
    case Kind::tooManyTerminals:
        return machineName + " has too many open terminals for git to be asked there; close one";
    case Kind::unreadable:
        return machineName + "'s answer could not be read: " + reason;
    }
    // Reached only with a value outside the enumeration, as each enumerator returns above.
    return machineName;
}

}  // namespace kestrow
