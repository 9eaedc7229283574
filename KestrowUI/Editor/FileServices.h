#pragma once

#include "KestrowModel/FileKey.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/FileMove.h"
#include "KestrowModel/FileRemoval.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Editor/FileSystems.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class AwaitableClock;
class BufferStore;
class DocumentDisposal;
class EditorBuffer;
class ProjectFileSystem;
class UserDefaults;

// The application-wide hub of the file layer: the buffer store, the file systems, the editor
// text size, the hidden-files setting, the recent files, the registered files panels and the
// disposal of the editors' documents. Moves
// and removals reach the buffer store, then every panel in order of registration, then the
// recent list. One per application; main thread only.
class FileServices {
public:
    // What the hub tells a window's files panel.
    class Workspace {
    public:
        virtual ~Workspace() = default;
        // The panel closes its tabs at or under the removed entry (those of `buffers` without
        // keeping their edits) and refreshes its trees.
        virtual void entryRemoved(const FileRemoval& removal, const FileLocation& listed,
                                  const std::vector<std::shared_ptr<EditorBuffer>>& buffers,
                                  const ProjectFileSystem& fs) = 0;
        // The panel moves its tabs from the old keys to the buffers' new ones.
        virtual void entryMoved(const FileMove& move, const FileLocation& from, const FileLocation& to,
                                const std::map<FileKey, std::shared_ptr<EditorBuffer>>& buffers,
                                const ProjectFileSystem& fs) = 0;
    };

    struct RecentFile {
        std::filesystem::path url;
        FileKey key;
        bool operator==(const RecentFile&) const = default;
    };

    static constexpr const char* showHiddenFilesKey = "ShowHiddenFiles";
    static constexpr std::size_t recentLimit = 100;

    // Nothing to open files with (a window made before start-up hands the file systems over).
    FileServices();
    FileServices(FileSystems fileSystems, std::shared_ptr<UserDefaults> defaults, std::shared_ptr<AwaitableClock> clock);
    ~FileServices();

    // Text size of the editors in points; it follows the terminal font size.
    Observable<double> textSize;
    Observable<bool> showsHiddenFiles{true};
    // The files of this computer; none until start-up hands them over.
    std::shared_ptr<const ProjectFileSystem> localFiles;
    // Called after the text size changed.
    std::function<void()> onTextSizeChange;

    const std::shared_ptr<BufferStore>& buffers() const { return buffers_; }
    // Where the windows' editors let their long documents go; finished as the services go.
    const std::shared_ptr<DocumentDisposal>& documents() const { return documents_; }
    const FileSystems& fileSystems() const { return fileSystems_; }
    QCoro::Task<std::shared_ptr<const ProjectFileSystem>> fileSystem(std::optional<MachineID> machine) const;

    void setTextSize(double size);
    void setShowsHiddenFiles(bool shows);

    // -- Recent files, newest first.
    const std::vector<RecentFile>& recent() const { return recent_; }
    // This computer's recent files.
    std::vector<std::filesystem::path> recentFiles() const;
    // `resolvedPath` is the local file's real path, found off the main thread (none on a machine).
    void noteOpened(const FileLocation& location, const std::optional<std::string>& resolvedPath = std::nullopt);

    // -- The panels.
    void registerWorkspace(const std::shared_ptr<Workspace>& workspace);
    std::vector<std::shared_ptr<Workspace>> liveWorkspaces() const;
    void entryRemoved(const FileRemoval& removal, const FileLocation& listed, const std::shared_ptr<const ProjectFileSystem>& fs);
    void entryMoved(const FileMove& move, const FileLocation& listedFrom, const FileLocation& listedTo,
                    const std::shared_ptr<const ProjectFileSystem>& fs);

private:
    void note(RecentFile file);

    FileSystems fileSystems_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<BufferStore> buffers_;
    std::shared_ptr<DocumentDisposal> documents_;
    std::vector<RecentFile> recent_;
    std::vector<std::weak_ptr<Workspace>> workspaces_;
};

}  // namespace kestrow
