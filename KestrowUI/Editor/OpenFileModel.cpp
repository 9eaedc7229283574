/*
 * Keeps the state of a file finder and refills it by two background tasks, one that lists a root
 * and one that ranks its files. load() takes the new inputs, ranks what is at hand and starts a
 * listing, whose end swaps in the new candidates and ranks again; setQuery() only ranks. The tasks
 * work on captured values and touch the model only after the await, once they have checked that it
 * still exists and that they were not stopped. The candidates are replaced as a whole and not
 * altered, so a ranking under way keeps the list it began with.
 */
#include "KestrowUI/Editor/OpenFileModel.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <set>
#include <system_error>

namespace kestrow {

namespace {

// Locations on one machine whose paths trim to the same text share a key, and so count as the same
// root in load() and listedPaths().
FileKey keyOf(const FileLocation& location) {
    return FileKey{location.machine,
                   FilePathText::trimmed(location.path)};
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\v\f") == std::string::npos;
}

bool existsOnDisk(const std::filesystem::path& path) {
    std::error_code error;
    // With an error code this overload does not throw; a path that cannot be examined counts as
    // absent.
    return std::filesystem::exists(path, error);
}

}  // namespace

// The constructor is private, which rules out std::make_shared. Shared ownership is required,
// since the tasks get hold of the model through weak_from_this().
std::shared_ptr<OpenFileModel> OpenFileModel::make() { return std::shared_ptr<OpenFileModel>(new OpenFileModel()); }

OpenFileModel::OpenFileModel()
    : exists(existsOnDisk), candidates_(std::make_shared<const std::vector<FileMatch::Candidate>>()) {}

void OpenFileModel::load(const FileLocation& location, std::shared_ptr<const ProjectFileSystem> fileSystem,
                         bool showsHidden, std::vector<std::string> unsavedPaths, std::vector<std::string> recentPaths,
                         std::optional<std::string> machineName) {
    const FileKey key = keyOf(location);
    // Loading the same root again keeps the query, results and candidates, so the old list stays
    // usable while the new listing runs.
    if (root.get() != key) {
        root.set(key);
        rootLocation_ = location;
        candidates_ = std::make_shared<const std::vector<FileMatch::Candidate>>();
        results.set({});
        query.set("");
    }
    unsaved.set(std::move(unsavedPaths));
    recent.set(std::move(recentPaths));
    // Lets the unsaved and recent paths show before the listing is done, even with no candidates
    // yet.
    rank();
    loading_.cancel();
    isLoading.set(true);
    // A weak reference, so that a slow listing does not keep the model alive.
    std::weak_ptr<OpenFileModel> weak = weak_from_this();
    auto listing = [weak, key, fileSystem, showsHidden, machineName](std::stop_token stop) -> QCoro::Task<> {
        auto list = [fileSystem, path = key.path, showsHidden] {
            ProjectFileListing listed = fileSystem->listProject(path, showsHidden);
            auto prepared = std::make_shared<std::vector<FileMatch::Candidate>>();
            prepared->reserve(listed.paths.size());
            for (const std::string& each : listed.paths) prepared->emplace_back(each);
            return std::make_pair(std::move(listed), std::shared_ptr<const std::vector<FileMatch::Candidate>>(prepared));
        };
        auto [listed, prepared] = co_await inBackground(stop, list);
        auto self = weak.lock();
        if (!self || stop.stop_requested() || self->root.get() != key) co_return;
        // A machine's listing that came back empty and incomplete does not wipe an earlier one:
        // with 800 candidates from before, those 800 stay and the notice is worded for it. On this
        // computer the empty result replaces them.
        const bool kept = key.machine && listed.paths.empty() && !listed.isComplete && !self->candidates_->empty();
        if (!kept) self->candidates_ = prepared;
        self->isComplete.set(listed.isComplete);
        self->notice.set(machineName ? MachineWording::listingNotice(listed.notice, *machineName, kept) : listed.notice);
        self->isLoading.set(false);
        self->rank();
    };
    loading_ = UITask(std::move(listing), "list a root for Open File");
}

void OpenFileModel::setQuery(const std::string& text) {
    if (text == query.get()) return;
    query.set(text);
    rank();
}

void OpenFileModel::rank() {
    ranking_.cancel();
    std::optional<std::filesystem::path> folder;
    // Stays empty for a root on another machine, whose paths cannot be looked up on this disk; its
    // recent paths are then taken unchecked.
    if (rootLocation_ && !rootLocation_->machine) folder = std::filesystem::path(rootLocation_->path);
    std::weak_ptr<OpenFileModel> weak = weak_from_this();
    auto ranking = [weak, typed = query.get(), candidates = candidates_, unsavedPaths = unsaved.get(),
                    recentPaths = recent.get(), folder, exists = exists](std::stop_token stop) -> QCoro::Task<> {
        auto work = [typed, candidates, unsavedPaths, recentPaths, folder, exists] {
            if (!isBlank(typed)) return FileMatch::rank(typed, *candidates, limit);
            std::vector<std::string> existing;
            for (const std::string& path : recentPaths) {
                // Drops recent files that are gone. Unsaved paths skip this test.
                if (!folder || exists(*folder / path)) existing.push_back(path);
            }
            return unqueried(unsavedPaths, existing, FileMatch::rank("", *candidates, limit), limit);
        };
        std::vector<FileMatch::Result> ranked = co_await inBackground(stop, work);
        auto self = weak.lock();
        if (!self || stop.stop_requested()) co_return;
        self->results.set(std::move(ranked));
        // Each new ranking starts at its first row, as the old index would point at an unrelated
        // file.
        self->selection.set(0);
    };
    ranking_ = UITask(std::move(ranking), "rank files for Open File");
}

std::vector<FileMatch::Result> OpenFileModel::unqueried(const std::vector<std::string>& unsavedPaths,
                                                        const std::vector<std::string>& recentPaths,
                                                        const std::vector<FileMatch::Result>& rest, std::size_t most) {
    std::vector<FileMatch::Result> rows;
    std::set<std::string> seen;
    const auto add = [&](const std::string& path) {
        // The first mention of a path wins: unsaved a, recent a and b, and rest b and c give a, b,
        // c.
        if (rows.size() < most && seen.insert(path).second) rows.push_back({path, 0, {}});
    };
    for (const auto& path : unsavedPaths) add(path);
    for (const auto& path : recentPaths) add(path);
    for (const auto& result : rest) add(result.path);
    return rows;
}

void OpenFileModel::selectNext() {
    // Adding on the left avoids size() - 1, which would wrap around for an empty list.
    if (selection.get() + 1 < results.get().size()) selection.set(selection.get() + 1);
}

void OpenFileModel::selectPrevious() {
    if (selection.get() > 0) selection.set(selection.get() - 1);
}

std::optional<std::string> OpenFileModel::selectedPath() const {
    const auto& rows = results.get();
    // With no results the selection is still 0, so this also covers the empty list.
    if (selection.get() >= rows.size()) return std::nullopt;
    return rows[selection.get()].path;
}

std::optional<std::vector<std::string>> OpenFileModel::listedPaths(const FileLocation& location) const {
    const auto& key = root.get();
    // load() empties the candidates when the root changes, so a list that is not empty belongs to
    // the current key.
    if (!key || keyOf(location) != *key || candidates_->empty()) return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(candidates_->size());
    for (const auto& candidate : *candidates_) paths.push_back(candidate.path);
    return paths;
}

void OpenFileModel::stop() {
    loading_.cancel();
    ranking_.cancel();
    // A stopped listing returns before it clears this flag, so it has to be cleared here.
    isLoading.set(false);
}

}  // namespace kestrow
