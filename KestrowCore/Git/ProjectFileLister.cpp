/*
 * Builds two kinds of listing: one sorted folder level for the file tree, and a flat list of
 * relative paths for a whole project. For the flat list, files() asks git first, taking the
 * deleted paths of a second run away from those of the first. When git gives no list, it walks the
 * folder on a worker task, unless that folder is the home folder or lies above it. Both kinds drop
 * temporary files by the same name rules. A failed git run raises no error: it selects the walk,
 * or leaves the deleted paths in the list.
 */
#include "KestrowCore/Git/ProjectFileLister.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// The output limit and the deadline below apply to each git run on its own, so one call of files()
// that asks git twice can wait for two deadlines.
constexpr std::int64_t listingOutputLimit = 16 * 1024 * 1024;
constexpr Duration listingDeadline = std::chrono::seconds(10);

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An empty text passes here and in allDigits, so the callers check the length themselves.
bool allLowerHex(std::string_view text) { return std::all_of(text.begin(), text.end(), isLowerHex); }

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isStagedSave(std::string_view name) {
    constexpr std::string_view prefix = ".kestrow-save-";
    constexpr std::string_view suffix = ".part";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    // The subtraction below is unsigned: this keeps it from wrapping for a name shorter than
    // prefix and suffix together (14 + 5 characters). A full match has 51 characters.
    if (name.size() < prefix.size() + suffix.size()) return false;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return middle.size() == 32 && allLowerHex(middle);
}

bool isTemporaryCopy(std::string_view name) {
    constexpr std::string_view marker = ".tmp.";
    // The last marker counts, so a copy of a copy is judged by its final ending. A marker at
    // position 0 has no file name before it and does not match. "notes.txt.tmp.0a1b2c3d" leaves
    // one piece of 8 digits; "notes.txt.tmp.4711.0123456789ab" leaves two, "4711" and 12
    // hexadecimal digits.
    const std::size_t last = name.rfind(marker);
    if (last == std::string_view::npos || last == 0) return false;
    std::string_view rest = name.substr(last + marker.size());
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = rest.find('.', start);
        pieces.push_back(rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() == 1) return pieces[0].size() == 8 && allLowerHex(pieces[0]);
    if (pieces.size() == 2) {
        return !pieces[0].empty() && allDigits(pieces[0]) && pieces[1].size() == 12 && allLowerHex(pieces[1]);
    }
    return false;
}

// 20000 as "20,000": the digits grouped by three.
std::string grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    // Working from the right keeps the positions still to come valid after each insertion:
    // "1234567" becomes "1234,567" at index 4, then "1,234,567" at index 1. With three digits the
    // index starts at 0, so no comma leads the number.
    for (int index = static_cast<int>(digits.size()) - 3; index > 0; index -= 3) {
        digits.insert(static_cast<std::size_t>(index), ",");
    }
    return digits;
}

std::string standardizedPrefix(const fs::path& folder) {
    std::string prefix = FilePaths::standardized(folder).string();
    // The closing slash makes the prefix match whole components: "/w/app/" does not match
    // "/w/app2/a.c". The root folder already ends in one and must not get a second.
    if (!prefix.ends_with('/')) prefix += '/';
    return prefix;
}

}  // namespace

// -- One level for the file tree.

bool ProjectDirectory::isAlwaysHidden(std::string_view name) { return name == ".git" || name == ".DS_Store"; }

bool ProjectDirectory::isTransient(std::string_view name) { return isStagedSave(name) || isTemporaryCopy(name); }

std::vector<FileEntry> ProjectDirectory::entries(const fs::path& folder, bool showingHidden) {
    std::error_code error;
    fs::directory_iterator children(folder, error);
    if (error) throw SystemError("list", folder, error.value());
    std::vector<FileEntry> entries;
    for (; children != fs::directory_iterator(); children.increment(error)) {
        if (error) throw SystemError("list", folder, error.value());
        const fs::directory_entry& child = *children;
        const std::string name = child.path().filename().string();
        if (isAlwaysHidden(name) || isTransient(name)) continue;
        const bool hidden = name.starts_with('.');
        if (hidden && !showingHidden) continue;
        std::error_code statusError;
        const fs::file_status own = child.symlink_status(statusError);
        const bool isLink = !statusError && fs::is_symlink(own);
        bool isDirectory = !statusError && fs::is_directory(own);
        // The entry's own status says only that it is a link, so the target is looked up to sort a
        // link to a folder among the folders. A link whose target is missing stays listed, as a
        // file.
        if (isLink) {
            std::error_code targetError;
            isDirectory = fs::is_directory(fs::status(child.path(), targetError)) && !targetError;
        }
        entries.push_back(FileEntry{child.path(), name, isDirectory, isLink, hidden});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return localizedStandardLess(a.name, b.name);
    });
    return entries;
}

// -- All files of a project.

const std::set<std::string>& ProjectFileLister::skippedFolders() {
    static const std::set<std::string> names{".git",   ".build",        "node_modules",  "DerivedData", "Pods",
                                             ".swiftpm", ".venv",       "venv",          "__pycache__", ".cache",
                                             ".next",  ".nuxt",         ".gradle",       ".tox",        ".mypy_cache",
                                             ".pytest_cache", ".terraform", "target",    "dist",        "build"};
    return names;
}

ProjectFileLister::ProjectFileLister(std::shared_ptr<CommandRunning> runner, GitCommands git,
                                     std::optional<fs::path> home)
    : runner_(std::move(runner)), git_(std::move(git)) {
    // A given home wins over the account's. With neither, home_ stays empty and files() leaves out
    // its home folder check.
    if (home) {
        home_ = *home;
    } else if (auto account = UserAccount::homeFolder()) {
        home_ = *account;
    }
}

bool ProjectFileLister::isHiddenPath(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // An empty component, as in "a//b", is passed over before its first character is read. In
        // "src/.cache/x" the second round starts at index 4 and finds the dot.
        if (end > start && path[start] == '.') return true;
        start = end + 1;
    }
    return false;
}

ProjectFileLister::Listing ProjectFileLister::files(const fs::path& folder, bool showingHidden) const {
    // Only a missing answer leads on to the walk; an empty or cut list from git is still used. The
    // home folder check comes after this, so a home folder that is itself a repository is listed
    // through git.
    if (auto listed = gitFiles(folder)) {
        auto& [paths, complete] = *listed;
        if (!showingHidden) std::erase_if(paths, [](const std::string& path) { return isHiddenPath(path); });
        if (complete) return Listing{std::move(paths), true, std::nullopt};
        return Listing{std::move(paths), false, "The repository lists more files than Open File can show."};
    }
    if (!home_.empty() && FilePaths::isHomeOrAbove(folder, home_)) {
        return Listing{{}, false, "Open File doesn\u2019t list the home folder. Use the file panel to find files here."};
    }
    // The walk blocks a worker of its own, never the caller's thread; a cancelled caller still
    // waits for it.
    auto listing = std::make_shared<Listing>();
    // The worker and this call share ownership of the listing, which is read only after the wait,
    // once the worker has finished writing it.
    Task worker = Task::unparented([listing, folder, showingHidden] { *listing = walk(folder, showingHidden, walkLimit); },
                                   "project walk");
    worker.wait();
    return std::move(*listing);
}

std::optional<std::pair<std::vector<std::string>, bool>> ProjectFileLister::gitFiles(const fs::path& folder) const {
    const std::optional<CommandResult> result =
        listingRun({"ls-files", "-z", "--cached", "--others", "--exclude-standard", "--deduplicate"}, folder);
    if (!result) return std::nullopt;

    std::vector<std::string> paths;
    for (auto& path : gitRecords(*result)) {
        const std::size_t slash = path.rfind('/');
        const std::string_view name =
            slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
        // The name is a view into the path, so it has to be tested before the path is moved away.
        if (!ProjectDirectory::isTransient(name)) paths.push_back(std::move(path));
    }
    // The index still holds what was removed or renamed since the last commit: Open File lists
    // only what is there.
    if (const auto deleted = gitDeletedFiles(folder); deleted && !deleted->empty()) {
        // Both lists come through gitRecords with the same UTF-8 conversion, so equal paths
        // compare equal even where a name's bytes were altered by it. If the second run fails, the
        // paths stay as they are.
        const std::unordered_set<std::string> gone(deleted->begin(), deleted->end());
        std::erase_if(paths, [&](const std::string& path) { return gone.contains(path); });
    }
    return std::make_pair(std::move(paths), !result->isTruncated);
}

std::optional<std::vector<std::string>> ProjectFileLister::gitDeletedFiles(const fs::path& folder) const {
    const std::optional<CommandResult> result = listingRun({"ls-files", "-z", "--deleted"}, folder);
    if (!result) return std::nullopt;
    return gitRecords(*result);
}

std::optional<CommandResult> ProjectFileLister::listingRun(const std::vector<std::string>& arguments, const fs::path& folder) const {
    const auto command = git_.command(arguments, folder, listingDeadline, listingOutputLimit);
    if (!command) return std::nullopt;
    CommandResult result;
    try {
        result = runner_->run(*command);
    } catch (...) {
        return std::nullopt;
    }
    // Git exits with a non-zero status in a folder outside a repository, which is the ordinary way
    // for files() to reach the walk.
    if (result.exitStatus != 0) return std::nullopt;
    return result;
}

std::vector<std::string> ProjectFileLister::gitRecords(const CommandResult& result) {
    const std::string_view bytes = viewOf(result.output);
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        const bool cut = end == std::string_view::npos;
        if (cut) end = bytes.size();
        // A last record without its NUL is kept when the output is whole. For "a.c", NUL, "b" the
        // result is both names, but only "a.c" when the output was truncated, as "b" may be the
        // start of a longer path.
        if (cut && result.isTruncated) break;  // a partial last record
        if (end > start) records.push_back(text::validUtf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

ProjectFileLister::Listing ProjectFileLister::walk(const fs::path& folder, bool showingHidden, std::size_t limit) {
    // The folder itself is opened without skipping refusals (the walk skips them only inside).
    std::error_code error;
    // This iterator is opened only for its error: with skip_permission_denied a folder that
    // refuses access would look empty instead of failing.
    fs::directory_iterator top(folder, error);
    fs::recursive_directory_iterator entries;
    if (!error) entries = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        // Nothing could be read: saying "complete" would show an empty project as if it were one.
        return Listing{{}, false, "Open File can\u2019t read this folder."};
    }
    const std::string prefix = standardizedPrefix(folder);
    Listing listing;
    for (; entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        if (error) break;  // unreadable folders are passed over; another failure ends the walk
        const fs::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        std::error_code statusError;
        // The status is that of the entry itself, so a symbolic link counts as neither a folder
        // nor a regular file, and the walk lists no links.
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError) continue;
        if (!showingHidden && name.starts_with('.')) {
            // Skipping the entry alone would still list what lies inside the folder; the descent
            // must be called off before the next increment.
            if (fs::is_directory(status)) entries.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(status)) {
            // These folders are pruned even when hidden files are wanted. Git's list does not use
            // this set and relies on the ignore rules instead.
            if (skippedFolders().contains(name)) entries.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status) || ProjectDirectory::isAlwaysHidden(name) || ProjectDirectory::isTransient(name)) {
            continue;
        }
        std::string path = FilePaths::standardized(entry.path()).string();
        // With the prefix "/w/app/", the file "/w/app/src/a.c" is listed as "src/a.c". A path that
        // does not begin with the prefix is listed by its bare name.
        listing.paths.push_back(path.starts_with(prefix) ? path.substr(prefix.size()) : name);
        if (listing.paths.size() >= limit) {
            listing.isComplete = false;
            listing.notice = "Only the first " + grouped(limit) + " files of this folder are listed.";
            return listing;
        }
    }
    return listing;
}

}  // namespace kestrow
