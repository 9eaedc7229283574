#pragma once

#include "KestrowCore/Git/FileMatch.h"
#include "KestrowModel/FileKey.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What the Open File finder of one window shows: the typed query, the files of the root ranked
// against it (at most 50), the selected row, and how the listing that feeds it went. Listing,
// preparing and ranking run off the main thread; only the newest ranking and the listing of the
// current root are taken. Main thread only.
class OpenFileModel : public std::enable_shared_from_this<OpenFileModel> {
public:
    static constexpr std::size_t limit = 50;

    static std::shared_ptr<OpenFileModel> make();

    Observable<std::string> query;
    Observable<std::vector<FileMatch::Result>> results;
    Observable<std::size_t> selection{0};
    Observable<bool> isLoading{false};
    Observable<bool> isComplete{true};
    Observable<std::optional<std::string>> notice;
    // The listed root: its machine and trimmed path.
    Observable<std::optional<FileKey>> root;
    Observable<std::vector<std::string>> unsaved;
    Observable<std::vector<std::string>> recent;
    // Whether something is at a path of this computer; asked off the main thread.
    std::function<bool(const std::filesystem::path&)> exists;

    // Points the finder at a root, takes the unsaved and recent paths (relative to the root), ranks
    // at once and lists the root again. A machine's name words its notices.
    void load(const FileLocation& root, std::shared_ptr<const ProjectFileSystem> fileSystem, bool showsHidden,
              std::vector<std::string> unsaved, std::vector<std::string> recent, std::optional<std::string> machineName);
    // Ranks again when the text differs.
    void setQuery(const std::string& text);
    void selectNext();
    void selectPrevious();
    std::optional<std::string> selectedPath() const;
    // The paths of the current listing when it is of that root and lists anything.
    std::optional<std::vector<std::string>> listedPaths(const FileLocation& location) const;
    // Ends the listing and ranking under way; what is shown stays.
    void stop();

    // The list of an empty query: unsaved, then recent, then the rest, each path once.
    static std::vector<FileMatch::Result> unqueried(const std::vector<std::string>& unsaved,
                                                    const std::vector<std::string>& recent,
                                                    const std::vector<FileMatch::Result>& rest, std::size_t limit);

private:
    OpenFileModel();
    void rank();

    std::optional<FileLocation> rootLocation_;
    std::shared_ptr<const std::vector<FileMatch::Candidate>> candidates_;
    UITask loading_;
    UITask ranking_;
};

}  // namespace kestrow
